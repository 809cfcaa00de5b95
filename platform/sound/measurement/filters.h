// The filters of the measurement engine, each designed at run time for the
// sample rate it runs at: the frequency weightings A, C and Z (IEC 61672-1),
// one-third-octave band-pass filters (IEC 61260-1, base 10), the half-band
// decimator that feeds the lower octaves, and the peak interpolator.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace measurement {

// The longest block the block-wise filters below take.
inline constexpr std::size_t kMaxBlock = 128;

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
    // The state after a constant input x for ever; returns the output then.
    double Settle(double x);
    void Clear() { z1 = z2 = 0; }
    // Magnitude of the response at frequency (Hz) for the sample rate.
    double Gain(double frequency, double sampleRate) const;
};

// A cascade of sections.
template <std::size_t N> struct Cascade {
    std::array<Biquad, N> sections;

    double Process(double x) {
        for (Biquad &s : sections)
            x = s.Process(x);
        return x;
    }
    double Settle(double x) {
        for (Biquad &s : sections)
            x = s.Settle(x);
        return x;
    }
    void Clear() {
        for (Biquad &s : sections)
            s.Clear();
    }
    double Gain(double frequency, double sampleRate) const {
        double g = 1;
        for (const Biquad &s : sections)
            g *= s.Gain(frequency, sampleRate);
        return g;
    }
    void Scale(double factor) {
        sections[0].b0 *= factor;
        sections[0].b1 *= factor;
        sections[0].b2 *= factor;
    }
};

// The analog weighting curves of IEC 61672-1 (Annex E), dB, 0 at 1 kHz.
double AnalogADb(double frequency);
double AnalogCDb(double frequency);

// C-weighting: the double pole at 20.6 Hz (bilinear, where warping is
// negligible) and the double pole at 12.2 kHz as one section whose
// magnitude follows the analog one to within 0.07 dB up to 20 kHz.
// 0 dB at 1 kHz.
Cascade<2> DesignC(double sampleRate);
// A-weighting is C-weighting followed by this section: the poles at
// 107.7 Hz and 737.9 Hz (bilinear), 0 dB at 1 kHz.
Biquad DesignCToA(double sampleRate);
// Z-weighting is flat; this first-order high-pass at 1 Hz (as a section)
// only keeps a sound card's DC offset out of LZeq and LZpeak
// (-0.04 dB at 10 Hz).
Biquad DesignDcBlocker(double sampleRate);

// A one-third-octave band-pass: a fourth-order Butterworth band-pass (four
// sections) through the bilinear transform with its band edges prewarped,
// 0 dB at the exact mid-band frequency. The third order would do where the
// band lies far below half the sample rate; near it, the transform widens
// the lower skirt, and the fourth order keeps class 1 up to 20 kHz at 48 kHz.
Cascade<4> DesignThirdOctave(double midband, double sampleRate);

// Up to eight band-pass filters of four sections (as DesignThirdOctave
// gives them) at one sample rate, run side by side, two bands to a vector;
// each band's squared output is summed.
class BandBank {
  public:
    static constexpr int kLanes = 8;
    BandBank();
    // Appends a band; false when the bank is full.
    bool Add(const Cascade<4> &band);
    int Size() const { return lanes_; }
    // Filters a block (at most kMaxBlock samples) through every band.
    void Process(const double *x, std::size_t count);
    void Settle(double x);
    void Clear();
    // The sum of squares of band `lane` since the last ClearSums().
    double Sum(int lane) const { return sums_[lane]; }
    void ClearSums() { sums_.fill(0); }

  private:
    // Single precision: the poles lie well inside the unit circle at every
    // band's rate (the octaves keep mid-band frequencies at a fifth to a
    // tenth of it), where float's 24 bits leave the response unchanged to
    // thousandths of a dB and the noise some 130 dB down; it runs four bands
    // to a vector.
    using V = float __attribute__((vector_size(16)));
    static constexpr int kVectors = kLanes / 4;
    // Each section is b0 (1 - z^-2) / (1 + a1 z^-1 + a2 z^-2).
    struct Lanes {
        V b0[4], a1[4], a2[4];
        V z1[4], z2[4];
    };
    std::array<Lanes, kVectors> vectors_{};
    std::array<double, kLanes> sums_{};
    int lanes_ = 0;
};

// Base-10 one-third octaves (IEC 61260-1, G = 10^(3/10)): the exact mid-band
// frequency of band x is 1000 * G^(x/3); the 30 bands 25 Hz .. 20 kHz are
// x = -16 .. 13.
inline constexpr int kBands = 30;
inline constexpr int kFirstBandIndex = -16;
double ExactMidband(int band); // band 0..29
// The band edges: mid-band * G^(-1/6) and * G^(1/6).
double LowerEdge(int band);
double UpperEdge(int band);

// Halves the sample rate: a Kaiser-windowed half-band FIR of 27 taps (flat
// within 0.01 dB to a third of the output rate, 88 dB down from three
// quarters of it, which is what folds onto the lower octaves).
class HalfBand {
  public:
    HalfBand();
    // A block of at most kMaxBlock samples: writes the outputs (one for
    // every second input) to `out`, returns how many.
    std::size_t Decimate(const double *in, std::size_t count, double *out);
    void Settle(double x);
    void Clear();
    // Magnitude at frequency (Hz) for the input's sample rate.
    double Gain(double frequency, double inputRate) const;

  private:
    static constexpr int kHalf = 7; // odd taps either side of the centre
    static constexpr int kLength = 4 * kHalf - 1;
    std::array<double, kHalf> taps_{}; // h[1], h[3], ... h[2*kHalf-1]
    // The last kLength - 1 inputs, then the block.
    std::array<double, kLength - 1 + kMaxBlock> buffer_{};
    bool odd_ = false; // one input of a pair taken
};

// The peak of a sampled signal between its samples, 4 times oversampled
// with a windowed sinc (as a true-peak meter does): a sine's sample peak
// can lie 1.2 dB under its true peak at 8 kHz.
class PeakInterpolator {
  public:
    static constexpr int kHalf = 8; // taps either side; also the delay in samples
    PeakInterpolator();
    // A block of at most kMaxBlock samples: the highest magnitude between
    // the samples around each local maximum at or above `floor`, from kHalf
    // samples before the block to kHalf before its end (0 when none).
    double Scan(const double *y, std::size_t count, double floor);
    void Clear();

  private:
    std::array<std::array<double, 2 * kHalf>, 2> phases_{}; // offsets 0.25 and 0.5
    std::array<double, 2 * kHalf + kMaxBlock> buffer_{};    // the last 2 kHalf, then the block
};

} // namespace measurement
