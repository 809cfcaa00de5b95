// The wall clock, and a journal that keeps nothing: what the core is bound to
// when nothing else is given.
#pragma once

#include <chrono>

#include "devices.h"

class SystemClock : public Clock {
  public:
    int64_t NowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    int64_t SteadyMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

// A journal that keeps nothing: for a program run without a record.
class NoJournal : public Journal {
  public:
    void ReadingTaken(int64_t, const Reading &) override {}
    void RecordingStarted(int64_t, const std::string &, Trigger, int) override {}
    void RecordingPaused(int64_t) override {}
    void RecordingResumed(int64_t) override {}
    void RecordingEnded(const RecordingSummary &) override {}
    void PortOpened(int64_t, const std::string &, bool) override {}
    void ThresholdChanged(int64_t, int) override {}
};
