// IEC 61672-1, 5.8 and 5.9: the exponential time weightings F (125 ms) and
// S (1 s) on the squared A-weighted signal, by their decay rates and by the
// 4 kHz toneburst response of Table 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "signals.h"

namespace {

using namespace signals;

constexpr double kToneburstHz = 4000;
constexpr double kLevel = -10; // dBFS of the steady tone and of the bursts

struct Burst {
    double ms;           // toneburst duration Tb
    double above, below; // class 1 acceptance limits, dB
};

// Table 4: the response to a burst of Tb ms against the steady tone is
// 10 lg(1 - e^(-Tb/tau)); the table gives it rounded, the formula exactly.
constexpr Burst kTable4[] = {{1000, 0.5, 0.5}, {200, 0.5, 0.5}, {10, 1.0, 1.0}, {1, 1.0, 1.5}};

void PrintTo(const Burst &burst, std::ostream *os) {
    *os << burst.ms << " ms";
}

double SteadyLevel() {
    // The A-weighted level of the steady tone, as the time weightings settle on it.
    static const double level = Measure(Tone(kToneburstHz, kLevel, 3 * kRate))[2].laeq;
    return level;
}

class Toneburst : public ::testing::TestWithParam<Burst> {};

TEST_P(Toneburst, IEC61672Table4FastAndSlowMaximaWithinClass1) {
    const Burst burst = GetParam();
    // Cut from the steady tone at zero crossings (4 kHz: 12 samples a
    // cycle), after silence, and followed by silence.
    const int length = int(std::lround(burst.ms * kRate / 1000));
    const auto seconds =
        Measure(Silence(kRate / 4) + Tone(kToneburstHz, kLevel, length) + Silence(3 * kRate));
    double fast = -1e9, slow = -1e9;
    for (const SecondFigures &s : seconds) {
        fast = std::max(fast, s.lafmax);
        slow = std::max(slow, s.lasmax);
    }
    const double tb = burst.ms / 1000;
    const double expectedF = 10 * std::log10(1 - std::exp(-tb / 0.125));
    const double expectedS = 10 * std::log10(1 - std::exp(-tb / 1.0));
    const double f = fast - SteadyLevel(), s = slow - SteadyLevel();
    EXPECT_LE(f, expectedF + burst.above);
    EXPECT_GE(f, expectedF - burst.below);
    EXPECT_LE(s, expectedS + burst.above);
    EXPECT_GE(s, expectedS - burst.below);
    // And well inside them: the detector is the formula's own exponential.
    EXPECT_NEAR(f, expectedF, 0.1) << "LAFmax";
    EXPECT_NEAR(s, expectedS, 0.1) << "LASmax";
    RecordProperty("F_error_dB", std::to_string(f - expectedF));
    RecordProperty("S_error_dB", std::to_string(s - expectedS));
}

INSTANTIATE_TEST_SUITE_P(Bursts, Toneburst, ::testing::ValuesIn(kTable4), [](const auto &info) {
    return std::to_string(int(info.param.ms)) + "ms";
});

// 5.8: after the tone stops, F falls by 10 lg(e) / 0.125 s = 34.7 dB/s and
// S by 4.3 dB/s. The tone stops at a second's start; each second's maximum
// is then the level at its first sample, and F's minimum that at its last.
TEST(TimeWeighting, IEC61672DecayRatesOfFastAndSlow) {
    const auto seconds = Measure(Tone(kToneburstHz, kLevel, 2 * kRate) + Silence(2 * kRate));
    ASSERT_EQ(seconds.size(), 4u);
    const double fastRate = seconds[2].lafmax - seconds[3].lafmax;
    const double slowRate = seconds[2].lasmax - seconds[3].lasmax;
    EXPECT_NEAR(fastRate, 34.7, 0.15);
    EXPECT_NEAR(slowRate, 4.3, 0.1);
    // The 2002 edition's bounds: F at least 25 dB/s, S from 3.4 to 5.3 dB/s.
    EXPECT_GE(fastRate, 25);
    EXPECT_GE(slowRate, 3.4);
    EXPECT_LE(slowRate, 5.3);
    // F keeps falling through the last second: two seconds after the stop
    // it lies 69.5 dB under the tone.
    EXPECT_NEAR(seconds[2].lafmax - seconds[3].lafmin, 2 * 34.74, 0.3);
}

TEST(TimeWeighting, SteadyToneReadsTheSameFastSlowAndEquivalent) {
    const auto seconds = Measure(Tone(1000, -20, 3 * kRate));
    const SecondFigures &s = seconds[2];
    EXPECT_NEAR(s.lafmax, s.laeq, 0.02);
    EXPECT_NEAR(s.lafmin, s.laeq, 0.02);
    EXPECT_NEAR(s.lasmax, s.laeq, 0.02);
}

} // namespace
