// One second of measured audio, as the store keeps it: the same layout as
// SecondFigures beside the Meter seam in core/devices.h, which replaces
// this header once both are on one branch.
#pragma once

#include <array>
#include <cstdint>

// One second of audio measured by the engine (microphone only), as one row of `seconds`.
struct SecondFigures {
    int64_t t = 0;      // ms since the epoch, UTC: the second's first sample
    bool audio = false; // false: no audio in this second; every figure below is then empty
    double laeq = 0, lceq = 0, lzeq = 0;
    double lafmax = 0, lafmin = 0, lasmax = 0;
    double lcpeak = 0, lzpeak = 0;
    std::array<double, 30>
        bands{}; // LZeq of the one-third octaves 25 Hz .. 20 kHz (IEC 61260-1 nominal centres)
};
