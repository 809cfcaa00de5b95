// IEC 61260-1: the 30 one-third-octave band filters (base 10, G = 10^(3/10)),
// measured through the engine (its decimation included) with steady sines:
// relative attenuation against the class 1 limits at the band's centre, the
// breakpoints of the limits within and beside the band (its edges
// included) and one octave either side.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "filters.h"
#include "signals.h"

namespace {

using namespace signals;

constexpr double kLevel = -3; // dBFS
constexpr double kInf = std::numeric_limits<double>::infinity();

// The class 1 limits on relative attenuation at the octave filter's
// normalized frequencies G^x, as the 1995 edition's table gives them; for
// a one-third octave a breakpoint G^x maps to 1 + (G^(1/6) - 1) / (G^(1/2) - 1)
// * (G^x - 1) times the mid-band frequency (and its reciprocal below).
struct Breakpoint {
    double x;        // octave exponent
    double min, max; // dB of attenuation relative to the mid-band's
};
constexpr Breakpoint kClass1[] = {
    {1.0 / 8, -0.3, 0.4}, {1.0 / 4, -0.3, 0.6}, {3.0 / 8, -0.3, 1.3}, {1.0 / 2, 2.0, 5.0},
    {1, 17.5, kInf},      {2, 42.0, kInf},      {3, 61.0, kInf},      {4, 70.0, kInf},
};

const double kG = std::pow(10, 0.3);

double BandFrequencyRatio(double x) {
    return 1 + (std::pow(kG, 1.0 / 6) - 1) / (std::pow(kG, 0.5) - 1) * (std::pow(kG, x) - 1);
}

// The band's LZeq for a steady sine: the second after the one the sine
// rose in (raised-cosine over 0.25 s, so its onset does not ring in the
// narrow low bands).
double BandLevel(int band, double frequency) {
    const auto seconds = Measure(FadedTone(frequency, kLevel, 2 * kRate, kRate / 4));
    return seconds.at(1).bands[band];
}

struct Check {
    double ratio, min, max;
};

class ThirdOctave : public ::testing::TestWithParam<int> {};

TEST_P(ThirdOctave, IEC61260Class1RelativeAttenuation) {
    const int band = GetParam();
    const double midband = measurement::ExactMidband(band);
    const double reference = BandLevel(band, midband);
    // The reference attenuation: the band passes its centre at 0 dB.
    EXPECT_NEAR(reference, kLevel + kCalibration, 0.1);

    std::vector<Check> checks;
    for (const Breakpoint &b : kClass1) {
        checks.push_back({BandFrequencyRatio(b.x), b.min, b.max});
        checks.push_back({1 / BandFrequencyRatio(b.x), b.min, b.max});
    }
    // One octave away lies beyond the G^2 breakpoint (1.89 times the centre).
    checks.push_back({2.0, 42.0, kInf});
    checks.push_back({0.5, 42.0, kInf});
    double worstStop = kInf, edgeLow = kInf, edgeHigh = -kInf;
    for (const Check &c : checks) {
        const double frequency = midband * c.ratio;
        if (frequency >= kRate / 2.0)
            continue; // beyond what 48 kHz carries
        const double attenuation = reference - BandLevel(band, frequency);
        EXPECT_GE(attenuation, c.min) << frequency << " Hz in the " << midband << " Hz band";
        EXPECT_LE(attenuation, c.max) << frequency << " Hz in the " << midband << " Hz band";
        if (c.max == kInf)
            worstStop = std::min(worstStop, attenuation - c.min);
        if (c.min == 2.0) {
            edgeLow = std::min(edgeLow, attenuation);
            edgeHigh = std::max(edgeHigh, attenuation);
        }
    }
    RecordProperty("stopband_margin_dB", std::to_string(worstStop));
    RecordProperty("edges_dB", std::to_string(edgeLow) + ".." + std::to_string(edgeHigh));
}

INSTANTIATE_TEST_SUITE_P(
    Bands25HzTo20kHz, ThirdOctave, ::testing::Range(0, measurement::kBands), [](const auto &info) {
        return std::to_string(int(std::lround(measurement::ExactMidband(info.param)))) + "Hz";
    });

TEST(ThirdOctaveBands, NominalCentresAreTheBase10Series) {
    // IEC 61260-1 Annex E: the nominal centres 25 Hz .. 20 kHz.
    const double nominal[measurement::kBands] = {25,   31.5, 40,    50,    63,    80,   100,  125,
                                                 160,  200,  250,   315,   400,   500,  630,  800,
                                                 1000, 1250, 1600,  2000,  2500,  3150, 4000, 5000,
                                                 6300, 8000, 10000, 12500, 16000, 20000};
    for (int band = 0; band < measurement::kBands; ++band)
        EXPECT_NEAR(measurement::ExactMidband(band) / nominal[band], 1, 0.03) << band;
    EXPECT_NEAR(measurement::ExactMidband(16), 1000, 1e-9);
}

} // namespace
