// The monitor's working state and the operations that run on it.
// Nothing here knows Qt: the window, the meter and the recorder are
// reached through the narrow interfaces in core/devices.h.
#pragma once

#include <cstdint>
#include <string>

#include "devices.h"

// What the recorder is doing, as the recording operations left it.
enum class RecorderState { Idle, Recording, Paused };

// The running recording's figures for the journal: the readings from the
// tick that started it on, and the time spent paused.
struct RecordingTally {
    int64_t started = 0;       // wall clock
    int64_t steadyStarted = 0; // the monotonic clock then: the recording's times follow it
    Trigger trigger = Trigger::Manual;
    int threshold = 0;
    double lmax = 0;
    double energy = 0; // sum of 10^(L/10) over the readings counted
    int readings = 0;
    int64_t pausedSince = 0;
    int64_t pausedMs = 0;
};

// The one record of working values; it lives as long as the window.
struct Monitor {
    std::string RecordFile;    // current or last recording, no directory
    std::string PortSpec;      // last specification handed to OPENCOM
    int16_t OpenResult = 0;    // 0: the last open failed
    int16_t RawReading = 0;    // the last reading's byte (serial meter), else -1
    int64_t ReadingTime = 0;   // when it was taken, ms since the epoch
    int64_t ReadingSteady = 0; // and on the monotonic clock
    double Level = 0;          // dB(A) as shown; -25.5 for no answer
    bool Measured = false;     // the last reading was a measurement (Measuring)
    int SilentPolls = 0;       // polls in a row the meter did not answer
    int FileNumber = 0;        // number of the next recording's file
    int Threshold = 0;         // dB(A)
    int TriggerCount = 0;      // 0 to 5 after each tick
    std::string MciReply;      // reply buffer handed to every recorder command
    int32_t MciCallback = 0;   // callback window; always 0
    RecorderState Recorder = RecorderState::Idle;
    RecordingTally Tally;       // of the recording in progress
    bool RecordingHeld = false; // no recording starts while set (disk nearly full)
};

// What an operation works on: the state and everything it is wired to.
struct Core {
    Monitor &state;
    Form &form;
    Multimedia &media;
    Meter &meter;
    Clock &clock;
    Journal &journal;
};

// Text of a number: '.' as the point, no grouping, no trailing zeros,
// a blank before zero and positive values, '-' before negative ones.
std::string NumberText(double value);

// Start-up, shut-down and the meter's port.
void StartUp(Core &core);
void ShutDown(Core &core);
void OpenPort(Core &core);

// One reading per tick.
void PollMeter(Core &core);
// Adds a reading to the figures of the recording in progress, if any.
void CountReading(Monitor &m);

// Recording control. StartRecording and StopRecording are the clicks; the
// trigger starts and stops through the ...As forms.
void SendRecorderCommand(Core &core, const std::string &command);
void StartRecording(Core &core);
void StartRecordingAs(Core &core, Trigger trigger);
void TogglePause(Core &core);
void StopRecording(Core &core);
void PlayRecording(Core &core);
// Numbers the next recording after `highest` at least: the highest number
// the record knows, whose file may have gone from the directory. After StartUp.
void ContinueNumberingAfter(Monitor &m, int highest);

// Threshold and trigger.
void UpdateThreshold(Core &core);
void UpdateTrigger(Core &core);
// Ends RecordingHeld; starts a recording when the count says it is loud.
void ReleaseRecordings(Core &core);
