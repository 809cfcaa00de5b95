// The A-weighted equivalent level of the input, tick by tick.
//
// Levels are in dBFS by the AES17 convention: a sine whose peaks reach full
// scale (32768) reads 0 dBFS, so its RMS of 32768/sqrt(2) is the reference;
// a full-scale square wave reads +3.01 dBFS. Through the A-weighting a 1 kHz
// sine reads the same as unweighted. The A-weighting is the measurement
// engine's (filters.h), so a meter that runs the engine as well takes the
// engine's weighted sums instead of filtering the samples twice.
#pragma once

#include "filters.h"
#include "sample_source.h"

#include <cstdint>
#include <mutex>

namespace meters {

struct TickLevel {
    int64_t samples = 0;       // how many samples the tick averaged; 0: no input
    double laeqDbfs = 0;       // -infinity for digital silence; meaningless without samples
    int64_t lastCaptureUs = 0; // capture time of the tick's last block
    bool HasInput() const { return samples > 0; }
};

class LevelMeter : public SampleSink {
  public:
    explicit LevelMeter(double sampleRate = kSampleRate);

    // On the capture thread: filters the block and adds it to the tick.
    void Take(const int16_t *samples, std::size_t count, int64_t captureTimeUs) override;
    // On the capture thread, instead of Take: a block weighted elsewhere,
    // as the sum of its squared A-weighted samples.
    void TakeWeighted(double sumOfSquares, std::size_t count, int64_t captureTimeUs);

    // On the tick's thread: the level of everything taken since the last
    // call, and a fresh start for the next tick. Holds the lock for a few
    // additions only.
    TickLevel TakeTick();

    // Forgets the filter's state and the tick so far; the next block starts
    // afresh. Call only while no source feeds this meter.
    void Reset();

  private:
    void Add(double sumOfSquares, std::size_t count, int64_t captureTimeUs);

    // The capture thread's own: only Take and Reset touch it. A is C
    // followed by one section.
    measurement::Cascade<2> toC_;
    measurement::Biquad cToA_;
    bool fresh_ = true;

    std::mutex mutex_; // guards the tick's sums
    double sumOfSquares_ = 0;
    int64_t samples_ = 0;
    int64_t lastCaptureUs_ = 0;
};

// LAeq in dBFS of a mean square of 16-bit samples.
double DbfsOfMeanSquare(double meanSquare);

} // namespace meters
