// The headless mode's log: one line per event on stderr. Under systemd
// (JOURNAL_STREAM set) each line starts with its syslog priority, "<6>",
// which the journal reads as the line's level.
#pragma once

#include <functional>
#include <utility>

#include <string>

#include "devices.h"
#include "session.h"

namespace logline {
enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6 };
void Say(Level level, const std::string &text);
} // namespace logline

// The journal's events as log lines. Readings are not logged: the meter
// going quiet and answering again are, once each.
class LogJournal : public Journal {
  public:
    void ReadingTaken(int64_t t, const Reading &reading) override;
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override;
    void RecordingPaused(int64_t t) override;
    void RecordingResumed(int64_t t) override;
    void RecordingEnded(const RecordingSummary &recording) override;
    void PortOpened(int64_t t, const std::string &spec, bool opened) override;
    void ThresholdChanged(int64_t t, int threshold) override;

    // No answer for this many readings in a row: the meter is lost.
    static constexpr int kLostAfter = Session::kLostAfterPolls;
    // Words for why a port did not open, after its line.
    void ExplainPortFailures(std::function<std::string(const std::string &spec)> why) {
        why_ = std::move(why);
    }
    int SilentReadings() const { return silent_; }

  private:
    std::function<std::string(const std::string &spec)> why_;
    int silent_ = 0;
    int lastPortResult_ = -1; // -1: none yet
    std::string lastSpec_;
    std::string startedAs_; // the file named at the recording's start
};
