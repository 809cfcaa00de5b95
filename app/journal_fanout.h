// One journal call handed on to several journals, in the order given: the
// record, the log, the exporters, the history window.
#pragma once

#include <vector>

#include "devices.h"

class JournalFanout : public Journal {
  public:
    void Add(Journal &journal) { journals_.push_back(&journal); }
    // Told before every journal added so far and later.
    void AddFirst(Journal &journal) { journals_.insert(journals_.begin(), &journal); }

    void ReadingTaken(int64_t t, const Reading &reading) override {
        for (Journal *j : journals_)
            j->ReadingTaken(t, reading);
    }
    // Off the core's thread: the journals are all added before it comes.
    void SecondMeasured(const SecondFigures &second) override {
        for (Journal *j : journals_)
            j->SecondMeasured(second);
    }
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override {
        for (Journal *j : journals_)
            j->RecordingStarted(t, file, trigger, threshold);
    }
    void RecordingPaused(int64_t t) override {
        for (Journal *j : journals_)
            j->RecordingPaused(t);
    }
    void RecordingResumed(int64_t t) override {
        for (Journal *j : journals_)
            j->RecordingResumed(t);
    }
    void RecordingEnded(const RecordingSummary &recording) override {
        for (Journal *j : journals_)
            j->RecordingEnded(recording);
    }
    void PortOpened(int64_t t, const std::string &spec, bool opened) override {
        for (Journal *j : journals_)
            j->PortOpened(t, spec, opened);
    }
    void ThresholdChanged(int64_t t, int threshold) override {
        for (Journal *j : journals_)
            j->ThresholdChanged(t, threshold);
    }

  private:
    std::vector<Journal *> journals_;
};
