#include "microphone_meter.h"

#include "engine.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

namespace meters {

namespace {
// Well below one step of a 16-bit sample (-90.3 dBFS as a sine).
constexpr double kFloorDbfs = -120;
// A block that starts this far from where the last one ended follows a gap
// in the input (a stall, a reconnect): its seconds start afresh.
constexpr int64_t kGapUs = 100'000;

int64_t ClockUs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}
} // namespace

// What the input delivers goes to the tick's level and, where seconds are
// wanted, to the measurement engine; both on the capture thread.
class MicrophoneMeter::Feeds : public SampleSink {
  public:
    Feeds(LevelMeter &levels, double calibration, const SecondTaken &seconds)
        : levels_(levels), seconds_(seconds) {
        if (seconds_)
            engine_ = std::make_unique<measurement::Engine>(kSampleRate, calibration);
    }

    // The tick's level takes the engine's A-weighting where it runs: the
    // samples are weighted once.
    void Take(const int16_t *samples, std::size_t count, int64_t captureTimeUs) override {
        if (!engine_) {
            levels_.Take(samples, count, captureTimeUs);
            return;
        }
        if (next_ && std::llabs(captureTimeUs - *next_) > kGapUs)
            engine_->Reset();
        next_ = captureTimeUs + int64_t(count) * 1'000'000 / kSampleRate;
        // The blocks' times are the monotonic clock's; the record's are the wall clock's.
        const double weighted =
            engine_->Feed(samples, count, (captureTimeUs + wallOffsetUs_ + 500) / 1000);
        levels_.TakeWeighted(weighted, count, captureTimeUs);
        HandOver();
    }

    // Before the input opens: seconds count from its first block, on the
    // wall clock as it is now.
    void Restart() {
        next_.reset();
        wallOffsetUs_ = ClockUs(CLOCK_REALTIME) - ClockUs(CLOCK_MONOTONIC);
    }

    // Once the input is closed (no Take runs): the second begun is handed
    // over as far as it got.
    void Finish() {
        if (!engine_)
            return;
        engine_->Reset();
        HandOver();
    }

  private:
    void HandOver() {
        for (const SecondFigures &second : engine_->TakeSeconds())
            seconds_(second);
    }

    LevelMeter &levels_;
    const SecondTaken &seconds_;
    std::unique_ptr<measurement::Engine> engine_;
    std::optional<int64_t> next_;
    int64_t wallOffsetUs_ = 0;
};

MicrophoneMeter::MicrophoneMeter(SampleSource &source, double calibration, std::string sourceName,
                                 SecondTaken seconds)
    : source_(source), seconds_(std::move(seconds)),
      feeds_(std::make_unique<Feeds>(levels_, calibration, seconds_)), calibration_(calibration),
      sourceName_(std::move(sourceName)) {}

MicrophoneMeter::~MicrophoneMeter() {
    Close();
}

bool MicrophoneMeter::Open(const std::string &) {
    Close();
    levels_.Reset();
    feeds_->Restart();
    open_ = source_.Open(*feeds_);
    problem_ = open_ ? "" : source_.Error();
    return open_;
}

void MicrophoneMeter::Close() {
    if (!open_)
        return;
    source_.Close();
    open_ = false;
    levels_.TakeTick(); // what came before the close belongs to no tick
    feeds_->Finish();
}

Reading MicrophoneMeter::Poll() {
    const TickLevel tick = levels_.TakeTick();
    Reading reading;
    reading.time = TimeWeighting::Leq;
    if (!tick.HasInput())
        return reading;
    // Digital silence has no level: it reads as the floor, under range.
    if (tick.laeqDbfs < kFloorDbfs) {
        reading.level = kFloorDbfs + calibration_;
        reading.flags |= level_flag::kUnder;
    } else {
        reading.level = tick.laeqDbfs + calibration_;
    }
    return reading;
}

} // namespace meters
