// The seams between the core and the outside: the window's controls, the
// meter's serial line and the multimedia services. The program binds them to
// the real window and libraries; tests bind them to fakes.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *kPauseCaption = "Aufnahme Pause";
inline constexpr const char *kResumeCaption = "Aufnahme Weiter";
inline constexpr const char *kPortMessage = "Schnittstelle nicht verfügbar";
inline constexpr const char *kAppName = "Schallwarte";

// The four recording buttons, Command1 to Command4.
enum class RecordingButton { Command1, Command2, Command3, Command4 };

// The window's controls as the core reads and writes them. Texts are UTF-8.
class Form {
  public:
    virtual ~Form() = default;
    virtual std::string Text1Text() = 0;
    virtual void SetText2Text(const std::string &text) = 0;
    virtual void SetForm1Caption(const std::string &text) = 0;
    virtual int HScroll1Value() = 0;
    virtual void SetLabel1Caption(const std::string &text) = 0;
    virtual std::string Command2Caption() = 0;
    virtual void SetCommand2Caption(const std::string &text) = 0;
    virtual void SetButtonEnabled(RecordingButton button, bool enabled) = 0;
    virtual bool ButtonEnabled(RecordingButton button) = 0;
    // Modal box with an OK button, no icon, titled with the program's name;
    // returns when the user has closed it.
    virtual void ShowMessage(const std::string &text) = 0;
};

// The serial-port library's routines, one to one.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    virtual int16_t OPENCOM(const std::string &spec) = 0;
    virtual void CLOSECOM() = 0;
    virtual void DTR(int16_t on) = 0;
    virtual void RTS(int16_t on) = 0;
    virtual int16_t TIMEINIT() = 0;
    virtual void SENDBYTE(int16_t value) = 0;
    virtual int16_t READBYTE() = 0;
};

// The recorder's command strings and the player, one to one.
class Multimedia {
  public:
    virtual ~Multimedia() = default;
    virtual uint32_t mciSendStringA(const std::string &command, char *returnBuffer,
                                    uint32_t bufferLength, int32_t callback) = 0;
    virtual bool sndPlaySoundA(const std::string &fileName, uint32_t flags) = 0;
};

// Milliseconds since the Unix epoch, UTC.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() = 0;
};

// One meter protocol: how a reading is asked for and what its answer means.
// The serial meter sends 48 and reads one byte over the SerialLine; other
// meters are one more implementation of this.
class Meter {
  public:
    virtual ~Meter() = default;
    // One request and its answer: the raw value 0..255, or -1 for none.
    // May block up to the meter's answer timeout (50 ms for the serial meter).
    virtual int16_t Poll() = 0;
    // The level in dB(A) of a raw value (also of -1).
    virtual double LevelOf(int16_t raw) const = 0;
};

enum class Trigger { Automatic, Manual };

// A recording from its start to its stop, as the journal receives it.
struct RecordingSummary {
    std::string file;    // as saved (may differ from the name at start)
    int64_t started = 0; // ms since the epoch: the start's tick or click
    int64_t ended = 0;   // the stop's tick or click
    Trigger trigger = Trigger::Automatic;
    int threshold = 0;    // dB(A) at the start
    double lmax = 0;      // highest level of the readings, start and stop tick included
    double laeq = 0;      // energy mean of the same readings
    int readings = 0;     // how many readings lmax and laeq are over (answers only)
    int64_t pausedMs = 0; // time spent paused
    bool saved = false;   // the recorder confirmed the save
};

// What happened, in the order it happened; times from the Clock. Called on
// the core's thread, inside the tick or the click: implementations return at
// once and do their work elsewhere.
class Journal {
  public:
    virtual ~Journal() = default;
    virtual void ReadingTaken(int64_t t, int16_t raw, double level) = 0;
    virtual void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                                  int threshold) = 0;
    virtual void RecordingPaused(int64_t t) = 0;
    virtual void RecordingResumed(int64_t t) = 0;
    virtual void RecordingEnded(const RecordingSummary &recording) = 0;
    virtual void PortOpened(int64_t t, const std::string &spec, bool opened) = 0;
    virtual void ThresholdChanged(int64_t t, int threshold) = 0;
};
