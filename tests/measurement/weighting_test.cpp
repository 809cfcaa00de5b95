// IEC 61672-1, 5.5 and Table 3: the frequency weightings A, C and Z at the
// one-third-octave frequencies from 10 Hz to 20 kHz, measured through the
// engine with steady sines, against the table's values and its class 1
// acceptance limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "signals.h"

namespace {

using namespace signals;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Row {
    double nominal; // Hz, as the table names it
    double a, c;    // the weightings, dB (Z is 0 throughout)
    double above;   // class 1: how far above the weighting, dB
    double below;   // class 1: how far below, dB (infinite: no lower limit)
};

constexpr Row kTable3[] = {
    {10, -70.4, -14.3, 3.5, kInf},  {12.5, -63.4, -11.2, 3.0, kInf},
    {16, -56.7, -8.5, 2.5, 4.5},    {20, -50.5, -6.2, 2.5, 2.5},
    {25, -44.7, -4.4, 2.5, 2.0},    {31.5, -39.4, -3.0, 2.0, 2.0},
    {40, -34.6, -2.0, 1.5, 1.5},    {50, -30.2, -1.3, 1.5, 1.5},
    {63, -26.2, -0.8, 1.5, 1.5},    {80, -22.5, -0.5, 1.5, 1.5},
    {100, -19.1, -0.3, 1.5, 1.5},   {125, -16.1, -0.2, 1.5, 1.5},
    {160, -13.4, -0.1, 1.5, 1.5},   {200, -10.9, 0.0, 1.5, 1.5},
    {250, -8.6, 0.0, 1.4, 1.4},     {315, -6.6, 0.0, 1.4, 1.4},
    {400, -4.8, 0.0, 1.4, 1.4},     {500, -3.2, 0.0, 1.4, 1.4},
    {630, -1.9, 0.0, 1.4, 1.4},     {800, -0.8, 0.0, 1.4, 1.4},
    {1000, 0.0, 0.0, 1.1, 1.1},     {1250, 0.6, 0.0, 1.4, 1.4},
    {1600, 1.0, -0.1, 1.6, 1.6},    {2000, 1.2, -0.2, 1.6, 1.6},
    {2500, 1.3, -0.3, 1.6, 1.6},    {3150, 1.2, -0.5, 1.6, 1.6},
    {4000, 1.0, -0.8, 1.6, 1.6},    {5000, 0.5, -1.3, 2.1, 2.1},
    {6300, -0.1, -2.0, 2.1, 2.6},   {8000, -1.1, -3.0, 2.1, 3.1},
    {10000, -2.5, -4.4, 2.6, 3.6},  {12500, -4.3, -6.2, 3.0, 6.0},
    {16000, -6.6, -8.5, 3.5, 17.0}, {20000, -9.3, -11.2, 4.0, kInf},
};

void PrintTo(const Row &row, std::ostream *os) {
    *os << row.nominal << " Hz";
}

// The table's frequencies are the base-10 one-third octaves 1000 * 10^(n/10).
double Exact(double nominal) {
    return 1000 * std::pow(10, std::round(10 * std::log10(nominal / 1000)) / 10);
}

class FrequencyWeighting : public ::testing::TestWithParam<Row> {};

TEST_P(FrequencyWeighting, IEC61672Table3WithinClass1AndCloseToTheTable) {
    const Row row = GetParam();
    const double level = -3; // dBFS: far above the 16-bit floor even at -70 dB
    const auto seconds = Measure(Tone(Exact(row.nominal), level, 2 * kRate));
    ASSERT_GE(seconds.size(), 2u);
    const SecondFigures &steady = seconds[1];
    const double reference = level + kCalibration;
    const struct {
        const char *name;
        double measured, weighting;
    } weightings[] = {{"A", steady.laeq - reference, row.a},
                      {"C", steady.lceq - reference, row.c},
                      {"Z", steady.lzeq - reference, 0.0}};
    for (const auto &w : weightings) {
        EXPECT_LE(w.measured, w.weighting + row.above) << w.name << " at " << row.nominal << " Hz";
        EXPECT_GE(w.measured, w.weighting - row.below) << w.name << " at " << row.nominal << " Hz";
        // The table rounds to 0.1 dB; the filters keep within 0.1 dB of it
        // besides, not just inside the limits.
        EXPECT_NEAR(w.measured, w.weighting, 0.15) << w.name << " at " << row.nominal << " Hz";
        RecordProperty(std::string(w.name) + "_minus_table_dB",
                       std::to_string(w.measured - w.weighting));
    }
}

INSTANTIATE_TEST_SUITE_P(OneThirdOctaves10HzTo20kHz, FrequencyWeighting,
                         ::testing::ValuesIn(kTable3), [](const auto &info) {
                             return std::to_string(int(info.param.nominal * 10)) + "dHz";
                         });

} // namespace
