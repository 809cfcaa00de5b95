// One exporter in the journal's fan-out that "Einstellungen" can replace
// while the tick, the capture thread and the record's thread call it: each
// call holds the slot shared, a swap holds it alone, so no call ever reaches
// an exporter being stopped.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "devices.h"

template <class Exporter> class ExporterSlot : public Journal {
  public:
    // Calls use with the exporter in place; nothing when there is none.
    template <class Use> void With(Use use) {
        std::shared_lock lock(mutex_);
        if (held_)
            use(*held_);
    }
    bool Empty() const {
        std::shared_lock lock(mutex_);
        return held_ == nullptr;
    }
    // Puts next in place once the calls under way have returned; the one it
    // replaces comes back, to be stopped outside the slot.
    std::unique_ptr<Exporter> Swap(std::unique_ptr<Exporter> next) {
        std::unique_lock lock(mutex_);
        held_.swap(next);
        return next;
    }

    void ReadingTaken(int64_t t, const Reading &reading) override {
        With([&](Exporter &e) { e.ReadingTaken(t, reading); });
    }
    void SecondMeasured(const SecondFigures &second) override {
        With([&](Exporter &e) { e.SecondMeasured(second); });
    }
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override {
        With([&](Exporter &e) { e.RecordingStarted(t, file, trigger, threshold); });
    }
    void RecordingPaused(int64_t t) override {
        With([&](Exporter &e) { e.RecordingPaused(t); });
    }
    void RecordingResumed(int64_t t) override {
        With([&](Exporter &e) { e.RecordingResumed(t); });
    }
    void RecordingEnded(const RecordingSummary &recording) override {
        With([&](Exporter &e) { e.RecordingEnded(recording); });
    }
    void PortOpened(int64_t t, const std::string &spec, bool opened) override {
        With([&](Exporter &e) { e.PortOpened(t, spec, opened); });
    }
    void ThresholdChanged(int64_t t, int threshold) override {
        With([&](Exporter &e) { e.ThresholdChanged(t, threshold); });
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unique_ptr<Exporter> held_;
};
