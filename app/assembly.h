// The program's parts behind the core's seams, put together the same way for
// the window and for the headless mode, from the settings file:
//   the meter: the serial meter on comio, or the computer's input
//     ([meter] source = microphone; "Open COM" then opens the input);
//   the recorder and the player (libmmsound) and the wall clock;
//   the journal: the evidence record in schallwarte.db (unless
//     SCHALLWARTE_NO_STORE=1, for measuring), MQTT ([mqtt]) and the metrics
//     ([metrics]), then whatever the caller adds;
//   the pre-roll ([recording] pre_roll): each recording then starts, for
//     all of them, with its first sample, that much before its "record".
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "devices.h"
#include "journal_fanout.h"
#include "level_history.h"
#include "mark.h"
#include "port_cause.h"
#include "settings.h"

namespace store {
class Store;
}

class Assembly {
  public:
    // One line for the user about the record's trouble (from its thread).
    using Say = std::function<void(const std::string &line)>;

    // Reads the keys of its parts from file (bad values named on messages)
    // and opens the record in directory.
    Assembly(settings::Settings &file, const std::string &directory, std::ostream &messages,
             Say say);
    ~Assembly();
    Assembly(const Assembly &) = delete;
    Assembly &operator=(const Assembly &) = delete;

    SerialLine &Serial();
    Multimedia &Media();
    Meter &TheMeter();
    Clock &Time();
    // Every event, to each part in turn.
    Journal &Events();
    // Another part to tell, after the record and the exporters.
    void Tell(Journal &journal) { journal_.Add(journal); }
    // The session's levels: told each event first, with the pre-roll's start,
    // and the metrics' LAeq read from them.
    void ShareLevels(LevelHistory &levels);

    // A mark from the window: into the record (nothing without one).
    void MarkNow(const Mark &mark);
    // With the microphone as meter, "Open COM" opens the audio input.
    bool UsesMicrophone() const;
    // Why the last open of the meter's port (spec) failed.
    PortCause WhyPortFailed(const std::string &spec) const;

    // Null without a record.
    const store::Store *Record() const;
    // The highest N of the Laerm-N.wav files the record names, as it was on
    // opening; 0 without a record.
    int HighestRecordedNumber() const { return highestRecorded_; }
    // Ends the run in the record (waits a few seconds at most for the disk).
    void Close();

  private:
    struct Parts;
    JournalFanout journal_;
    std::unique_ptr<Parts> parts_;
    int highestRecorded_ = 0;
};
