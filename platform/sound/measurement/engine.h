// The measurement engine: what a class 1 sound-level meter shows, second by
// second, from 16-bit mono samples. Qt-free and without the sound server:
// plain samples in, plain values out.
//
// Per second: LAeq, LCeq, LZeq; LAFmax, LAFmin and LASmax of the exponential
// time weightings F (125 ms) and S (1 s) on the squared A-weighted signal;
// LCpeak and LZpeak (the true peak, 4 times oversampled); and the LZeq of
// the 30 one-third-octave bands 25 Hz .. 20 kHz (base 10). Levels are
// dB = dBFS (AES17: a full-scale sine reads 0 dBFS) + calibration; nothing
// is clamped: digital silence reads -infinity.
//
// Seconds run from the first sample fed after construction or Reset(), each
// `sampleRate` samples long; t is the wall-clock time of a second's first
// sample, from the firstSampleMs of the block that holds it. At Reset() a
// second begun is handed out as far as it got (its figures over the samples
// it had); a band whose octave produced no sample in so short a part reads
// NaN. The filters' delay moves a little of a second's band energy into the
// next: a tone that stops at a second's end leaves a fifth of its energy in
// the 25 Hz band to the next second, a tenth at 50 Hz, 0.5 % at 1 kHz.
#pragma once

#include "devices.h" // SecondFigures

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace measurement {

class Engine {
  public:
    // Levels are dB = dBFS (AES17: a full-scale sine reads 0 dBFS) + calibration.
    // The bands need a sample rate of at least 46 kHz (the 20 kHz band
    // reaches 22.4 kHz); at lower rates the bands beyond it read NaN.
    Engine(double sampleRate, double calibrationDb);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    // On the capture thread: 16-bit mono samples; firstSampleMs is the wall-clock
    // time (ms since the epoch, UTC) of samples[0]. Seconds are aligned to the
    // first sample fed after construction or Reset(). Never blocks on a lock held for long.
    // Returns the sum of the block's squared A-weighted samples, for a
    // level over a span other than the second (the tick's).
    double Feed(const int16_t *samples, std::size_t count, int64_t firstSampleMs);
    // Completed seconds since the last call, oldest first (thread-safe against Feed).
    std::vector<SecondFigures> TakeSeconds();
    // Forget all state (a gap in the input): the next Feed starts a new second.
    // The second begun so far is handed out as it is.
    void Reset();

  private:
    struct State;
    std::mutex stateMutex_; // Feed and Reset: held while one block is filtered
    std::unique_ptr<State> state_;
    std::mutex readyMutex_; // held for a push or a swap only
    std::vector<SecondFigures> ready_;
};

} // namespace measurement
