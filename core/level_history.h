// The levels, recordings and threshold of the last day, kept in memory for
// the history window and the exporters, with the running LAeq over the last
// 1, 15 and 60 minutes. Fed through the Journal; every call returns at once:
// a reading costs amortised O(1) and never touches the disk (only a clock
// stepping back costs one pass over the day). One thread: the core's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "devices.h"

// One reading as kept: 16 bytes. raw < 0 is a poll with no answer (or a
// held, max or min value: not a measurement).
struct KeptReading {
    int64_t t = 0; // ms since the epoch
    float level = 0;
    int16_t raw = 0;

    bool Answered() const { return raw >= 0; }
};

// A recording from its start; `open` until its stop arrives.
struct RecordingSpan {
    int number = 0;   // N of Laerm-N.wav, 0 for any other name
    std::string file; // as started, then as saved
    Trigger trigger = Trigger::Automatic;
    int64_t start = 0;
    int64_t end = 0; // the stop's time; 0 while open
    bool open = true;
    struct Pause {
        int64_t from = 0;
        int64_t to = 0; // the resume's time; 0 while still paused
    };
    std::vector<Pause> pauses;
};

struct ThresholdStep {
    int64_t t = 0; // from this time on
    int threshold = 0;
};

// The readings of one time bucket, reduced for drawing.
struct LevelBucket {
    bool answered = false;  // at least one reading with an answer
    float min = 0, max = 0; // of the answers
    float first = 0, last = 0;
    // The bucket's first answer directly follows the previous answer (no
    // unanswered poll and no pause longer than kLongestStepMs between).
    bool joined = false;
};

// The three running LAeq windows.
enum class LaeqWindow { OneMinute, FifteenMinutes, SixtyMinutes };
inline constexpr int64_t kLaeqWindowMs[] = {60'000, 900'000, 3'600'000};

class LevelHistory : public Journal {
  public:
    static constexpr int64_t kDayMs = 24 * 3'600'000LL;
    // Readings further apart than this are drawn apart: the program was not
    // polling (playback holds the tick, the program was not running).
    static constexpr int64_t kLongestStepMs = 2'000;

    // keptMs: how far back readings, recordings and thresholds are kept; at
    // least the longest LAeq window.
    explicit LevelHistory(int64_t keptMs = kDayMs);

    void ReadingTaken(int64_t t, const Reading &reading) override;
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override;
    void RecordingPaused(int64_t t) override;
    void RecordingResumed(int64_t t) override;
    void RecordingEnded(const RecordingSummary &recording) override;
    void PortOpened(int64_t t, const std::string &spec, bool opened) override;
    void ThresholdChanged(int64_t t, int threshold) override;

    // Energy mean 10·log10(mean of 10^(L/10)) of the answered readings in
    // (latest − window, latest]; none when there is no such reading.
    std::optional<double> Laeq(LaeqWindow window) const;
    // How many answered readings the window's LAeq is over.
    int LaeqCount(LaeqWindow window) const;

    // [from, to) cut into `buckets` equal parts, each reduced to the
    // min/max of its answers. Costs one pass over the readings in range.
    std::vector<LevelBucket> Envelope(int64_t from, int64_t to, int buckets) const;

    const std::deque<KeptReading> &Readings() const { return readings_; }
    const std::deque<RecordingSpan> &Recordings() const { return recordings_; }
    // In time order; the first may lie before the kept time, it holds on
    // from there.
    const std::deque<ThresholdStep> &Thresholds() const { return thresholds_; }
    // The latest time any call brought; none before the first.
    std::optional<int64_t> Latest() const { return latest_; }
    int64_t KeptMs() const { return keptMs_; }

  private:
    // A running sum of energies over the readings in one window. Indices
    // count every reading ever kept, so eviction at the front moves none.
    struct RunningWindow {
        int64_t lengthMs = 0;
        size_t tail = 0; // index of the oldest reading inside
        double energy = 0;
        int answers = 0;
        size_t dropsSinceSum = 0;
    };

    const KeptReading &At(size_t index) const { return readings_[index - evicted_]; }
    size_t End() const { return evicted_ + readings_.size(); }
    void Advance(RunningWindow &window);
    void Resum(RunningWindow &window);
    void StepBack(int64_t t);
    void Evict();
    void SeeTime(int64_t t);

    int64_t keptMs_;
    std::deque<KeptReading> readings_;
    size_t evicted_ = 0;
    RunningWindow windows_[3];
    std::deque<RecordingSpan> recordings_;
    std::deque<ThresholdStep> thresholds_;
    std::optional<int64_t> latest_;
};

// N of "Laerm-N.wav" (any directory before it), else 0.
int RecordingNumber(const std::string &file);
