#include "level_meter.h"

#include <cmath>
#include <limits>

namespace meters {
namespace {
// The mean square of a full-scale sine of 16-bit samples.
constexpr double kFullScaleSineMeanSquare = 32768.0 * 32768.0 / 2;
} // namespace

double DbfsOfMeanSquare(double meanSquare) {
    if (meanSquare <= 0)
        return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(meanSquare / kFullScaleSineMeanSquare);
}

LevelMeter::LevelMeter(double sampleRate)
    : toC_(measurement::DesignC(sampleRate)), cToA_(measurement::DesignCToA(sampleRate)) {}

void LevelMeter::Take(const int16_t *samples, std::size_t count, int64_t captureTimeUs) {
    if (count == 0)
        return;
    if (fresh_) {
        // A microphone's DC offset would otherwise ring through the
        // high-pass sections into the first tick.
        cToA_.Settle(toC_.Settle(samples[0]));
        fresh_ = false;
    }
    measurement::Cascade<2> c = toC_; // in registers
    measurement::Biquad a = cToA_;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double y = a.Process(c.Process(samples[i]));
        sum += y * y;
    }
    toC_ = c;
    cToA_ = a;
    Add(sum, count, captureTimeUs);
}

void LevelMeter::TakeWeighted(double sumOfSquares, std::size_t count, int64_t captureTimeUs) {
    if (count > 0)
        Add(sumOfSquares, count, captureTimeUs);
}

void LevelMeter::Add(double sum, std::size_t count, int64_t captureTimeUs) {
    std::lock_guard lock(mutex_);
    sumOfSquares_ += sum;
    samples_ += static_cast<int64_t>(count);
    lastCaptureUs_ = captureTimeUs;
}

TickLevel LevelMeter::TakeTick() {
    double sum;
    TickLevel tick;
    {
        std::lock_guard lock(mutex_);
        sum = sumOfSquares_;
        tick.samples = samples_;
        tick.lastCaptureUs = lastCaptureUs_;
        sumOfSquares_ = 0;
        samples_ = 0;
    }
    if (tick.HasInput())
        tick.laeqDbfs = DbfsOfMeanSquare(sum / static_cast<double>(tick.samples));
    return tick;
}

void LevelMeter::Reset() {
    toC_.Clear();
    cToA_.Clear();
    fresh_ = true;
    std::lock_guard lock(mutex_);
    sumOfSquares_ = 0;
    samples_ = 0;
    lastCaptureUs_ = 0;
}

} // namespace meters
