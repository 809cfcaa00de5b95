// Test signals for the measurement engine, as the standards define them:
// sines, tonebursts and single cycles that start and end at zero crossings,
// synthesized at 48 kHz and rounded to 16 bits.
#pragma once

#include "engine.h"

#include <cstdint>
#include <vector>

namespace signals {

inline constexpr int kRate = 48000;
inline constexpr double kCalibration = 100; // dB that 0 dBFS reads

// Amplitude (peak, 32768 = full scale) of a sine of `dbfs`.
double Amplitude(double dbfs);

// Samples in full-scale units (32768 = 1.0 would clip; use amplitudes below).
using Signal = std::vector<double>;

// A sine from phase 0 (a rising zero crossing) for `samples` samples.
Signal Tone(double frequency, double dbfs, int samples);
// The same with a raised-cosine rise over `fade` samples (no onset click).
Signal FadedTone(double frequency, double dbfs, int samples, int fade);
Signal Silence(int samples);
Signal operator+(Signal a, const Signal &b); // one after the other

std::vector<int16_t> Quantize(const Signal &signal);

// Feeds the samples in blocks of `block` as the capture stream does (the
// block's time from t0 and the sample count), then resets the engine so a
// second begun is handed out too; returns every second.
std::vector<SecondFigures> Measure(const Signal &signal, double calibration = kCalibration,
                                   int block = 960, int64_t t0 = 0);

} // namespace signals
