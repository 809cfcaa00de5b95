// IEC 61672-1, 5.13 and Table 5: the C-weighted peak level. Single cycles
// and half-cycles, starting and ending at zero crossings, read above the
// C-weighted level of the steady sine they are cut from by the table's
// differences; a steady sine's peak lies 3.0 dB above its LCeq.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "signals.h"

namespace {

using namespace signals;

constexpr double kLevel = -10; // dBFS of the steady sine

double SteadyLc(double frequency) {
    return Measure(Tone(frequency, kLevel, 2 * kRate))[1].lceq;
}

struct Cut {
    const char *name;
    double frequency;
    int halfCycles;           // 2: one cycle
    bool negative;            // the half-cycle below zero
    double difference, limit; // LCpeak - LC, dB, and the class 1 acceptance limit
};

constexpr Cut kTable5[] = {
    {"OneCycle8kHz", 8000, 2, false, 3.4, 2.0},
    {"PositiveHalfCycle500Hz", 500, 1, false, 2.4, 1.0},
    {"NegativeHalfCycle500Hz", 500, 1, true, 2.4, 1.0},
};

void PrintTo(const Cut &cut, std::ostream *os) {
    *os << cut.name;
}

class CPeak : public ::testing::TestWithParam<Cut> {};

TEST_P(CPeak, IEC61672Table5WithinClass1) {
    const Cut cut = GetParam();
    const int length = int(kRate / cut.frequency * cut.halfCycles / 2);
    Signal burst = Tone(cut.frequency, kLevel, length);
    if (cut.negative)
        for (double &x : burst)
            x = -x;
    const auto seconds = Measure(Silence(kRate / 3) + burst + Silence(kRate));
    ASSERT_GE(seconds.size(), 1u);
    const double difference = seconds[0].lcpeak - SteadyLc(cut.frequency);
    EXPECT_NEAR(difference, cut.difference, cut.limit);
    RecordProperty("difference_dB", std::to_string(difference));
}

INSTANTIATE_TEST_SUITE_P(Table5, CPeak, ::testing::ValuesIn(kTable5),
                         [](const auto &info) { return std::string(info.param.name); });

class SteadyPeak : public ::testing::TestWithParam<double> {};

// The true peak between the samples: at 8 kHz a sample can miss it by 1.2 dB.
TEST_P(SteadyPeak, SineReadsItsCrestFactorOverLCeqAndLZeq) {
    const double frequency = GetParam();
    const auto seconds = Measure(Tone(frequency, kLevel, 2 * kRate));
    const SecondFigures &s = seconds[1];
    EXPECT_NEAR(s.lcpeak - s.lceq, 3.01, 0.1) << frequency << " Hz";
    EXPECT_NEAR(s.lzpeak - s.lzeq, 3.01, 0.1) << frequency << " Hz";
    EXPECT_NEAR(s.lzpeak, kLevel + 3.01 + kCalibration, 0.1) << frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Frequencies, SteadyPeak,
                         ::testing::Values(31.5, 500, 1000, 7000, 8000, 12500),
                         [](const auto &info) {
                             return std::to_string(int(info.param * 10)) + "dHz";
                         });

} // namespace
