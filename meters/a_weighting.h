// The A-weighting filter for a sampled signal: three second-order sections
// built from the analog curve (poles at 20.6 Hz twice, 107.7 Hz, 737.9 Hz and
// 12194 Hz twice), 0 dB at 1 kHz. At 48 kHz it stays within 0.02 dB of the
// analog curve from 10 Hz to 12.5 kHz (bench/meters/a_weighting_table prints
// the error).
#pragma once

#include <array>

namespace meters {

// One second-order section in transposed direct form II.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    double Process(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
    // The state the section would have after a constant input x for ever;
    // returns its output then.
    double Settle(double x);
    // Magnitude of the response at frequency (Hz) for the sample rate.
    double Gain(double frequency, double sampleRate) const;
};

class AWeighting {
  public:
    explicit AWeighting(double sampleRate);

    double Process(double x) {
        for (Biquad &section : sections_)
            x = section.Process(x);
        return x;
    }
    // As if the input had been x for ever: no start-up transient from a
    // DC offset.
    void Settle(double x);
    void Reset();

    // The filter's response in dB at frequency (Hz).
    double ResponseDb(double frequency) const;
    const std::array<Biquad, 3> &Sections() const { return sections_; }

  private:
    double rate_;
    std::array<Biquad, 3> sections_;
};

// The analog A-weighting curve in dB at frequency (Hz), 0 dB at 1 kHz.
double AnalogAWeightingDb(double frequency);

} // namespace meters
