// The level meter on synthetic blocks: the A-weighting against the
// standard's table, the dBFS convention, ticks and the hand-over between
// the capture thread and the tick.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

#include "level_meter.h"

namespace {

using meters::LevelMeter;
using meters::TickLevel;

constexpr int kRate = 48000;

// A sine of the given level in dBFS (peak 32768 = 0 dBFS), rounded to
// 16 bits, starting at sample `offset` of the same tone.
std::vector<int16_t> Sine(double frequency, double dbfs, int samples, int64_t offset = 0,
                          double dc = 0) {
    const double peak = 32768 * std::pow(10, dbfs / 20);
    std::vector<int16_t> block(samples);
    for (int i = 0; i < samples; ++i) {
        const double t = double(offset + i) / kRate;
        const double x = dc + peak * std::sin(2 * std::numbers::pi * frequency * t);
        block[i] = static_cast<int16_t>(std::clamp(std::lround(x), -32768L, 32767L));
    }
    return block;
}

// Feeds a tone in 20 ms blocks, as the capture stream does.
void Feed(LevelMeter &meter, double frequency, double dbfs, int samples, int64_t offset = 0,
          double dc = 0) {
    const std::vector<int16_t> tone = Sine(frequency, dbfs, samples, offset, dc);
    for (int at = 0; at < samples; at += 960)
        meter.Take(tone.data() + at, std::min(960, samples - at), (offset + at) * 1000000 / kRate);
}

// IEC 61672-1 class 1: the A-weighting at the exact one-third-octave
// frequencies (1000 * 10^(n/10) Hz) and its tolerance limits as the 2002
// edition gives them (the 2013 edition's acceptance limits are these less
// the allowed measurement uncertainty).
struct Band {
    double nominal;   // Hz, as the standard names the band
    double weighting; // dB
    double above;     // limit above the weighting, dB
    double below;     // limit below, dB
};

constexpr Band kBands[] = {
    {20, -50.5, 2.5, 2.5},
    {25, -44.7, 2.5, 2.0},
    {31.5, -39.4, 2.0, 2.0},
    {40, -34.6, 1.5, 1.5},
    {50, -30.2, 1.5, 1.5},
    {63, -26.2, 1.5, 1.5},
    {80, -22.5, 1.5, 1.5},
    {100, -19.1, 1.5, 1.5},
    {125, -16.1, 1.5, 1.5},
    {160, -13.4, 1.5, 1.5},
    {200, -10.9, 1.5, 1.5},
    {250, -8.6, 1.4, 1.4},
    {315, -6.6, 1.4, 1.4},
    {400, -4.8, 1.4, 1.4},
    {500, -3.2, 1.4, 1.4},
    {630, -1.9, 1.4, 1.4},
    {800, -0.8, 1.4, 1.4},
    {1000, 0.0, 1.1, 1.1},
    {1250, 0.6, 1.4, 1.4},
    {1600, 1.0, 1.6, 1.6},
    {2000, 1.2, 1.6, 1.6},
    {2500, 1.3, 1.6, 1.6},
    {3150, 1.2, 1.6, 1.6},
    {4000, 1.0, 1.6, 1.6},
    {5000, 0.5, 2.1, 2.1},
    {6300, -0.1, 2.1, 2.6},
    {8000, -1.1, 2.1, 3.1},
    {10000, -2.5, 2.6, 3.6},
    {12500, -4.3, 3.0, 6.0},
    {16000, -6.6, 3.5, 17.0},
    {20000, -9.3, 4.0, std::numeric_limits<double>::infinity()},
};

double ExactFrequency(double nominal) {
    return 1000 * std::pow(10, std::round(10 * std::log10(nominal / 1000)) / 10);
}

class AWeightedResponse : public ::testing::TestWithParam<Band> {};

TEST_P(AWeightedResponse, SineReadsItsLevelPlusTheWeightingWithinClass1) {
    const Band band = GetParam();
    const double frequency = ExactFrequency(band.nominal);
    const double level = -20;
    LevelMeter meter;
    Feed(meter, frequency, level, kRate / 2); // the filter settles
    meter.TakeTick();
    Feed(meter, frequency, level, 2 * kRate, kRate / 2);
    const TickLevel tick = meter.TakeTick();
    ASSERT_TRUE(tick.HasInput());
    const double response = tick.laeqDbfs - level;
    EXPECT_LE(response, band.weighting + band.above) << frequency << " Hz";
    EXPECT_GE(response, band.weighting - band.below) << frequency << " Hz";
    // The standard's values are rounded to 0.1 dB; the filter keeps well
    // inside its limits, not just at their edge.
    EXPECT_NEAR(response, band.weighting, 0.2) << frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P(OneThirdOctaves, AWeightedResponse, ::testing::ValuesIn(kBands),
                         [](const auto &info) {
                             return std::to_string(int(info.param.nominal * 10)) + "dHz";
                         });

TEST(LevelMeter, FullScaleSineAt1kHzReadsZeroDbfs) {
    LevelMeter meter;
    Feed(meter, 1000, 20 * std::log10(32767.0 / 32768), kRate);
    EXPECT_NEAR(meter.TakeTick().laeqDbfs, 0, 0.01);
}

TEST(LevelMeter, NothingTakenIsNoInputAndZerosAreSilence) {
    LevelMeter meter;
    EXPECT_FALSE(meter.TakeTick().HasInput());
    const std::vector<int16_t> zeros(960, 0);
    meter.Take(zeros.data(), zeros.size(), 0);
    const TickLevel silence = meter.TakeTick();
    EXPECT_TRUE(silence.HasInput());
    EXPECT_EQ(silence.samples, 960);
    EXPECT_EQ(silence.laeqDbfs, -std::numeric_limits<double>::infinity());
    EXPECT_FALSE(meter.TakeTick().HasInput()) << "a tick holds only what came since the last";
}

TEST(LevelMeter, EachTickAveragesOnlyItsOwnBlocks) {
    LevelMeter meter;
    Feed(meter, 1000, -10, kRate / 2);
    const TickLevel loud = meter.TakeTick();
    Feed(meter, 1000, -40, kRate / 2, kRate / 2);
    const TickLevel quiet = meter.TakeTick();
    EXPECT_NEAR(loud.laeqDbfs, -10, 0.05);
    // Not the mean of both (-13 dBFS): only the loud tone's last fraction
    // of a millisecond, still in the filter, spills over.
    EXPECT_NEAR(quiet.laeqDbfs, -40, 1.5);
    EXPECT_EQ(quiet.samples, kRate / 2);
    EXPECT_EQ(quiet.lastCaptureUs, (kRate - 960) * int64_t(1000000) / kRate);
}

TEST(LevelMeter, InputsDcOffsetDoesNotRingIntoTheFirstTick) {
    // A microphone input a tenth of full scale off zero: from a cold filter
    // the step would ring through the high-pass sections for tens of ms.
    LevelMeter meter;
    Feed(meter, 1000, -50, kRate / 10, 0, 3000);
    EXPECT_NEAR(meter.TakeTick().laeqDbfs, -50, 0.3);
}

TEST(LevelMeter, ResetStartsAfreshWithoutTheOldTick) {
    LevelMeter meter;
    Feed(meter, 1000, -10, kRate / 4);
    meter.Reset();
    EXPECT_FALSE(meter.TakeTick().HasInput());
    Feed(meter, 1000, -30, kRate / 4, 0, -2000);
    EXPECT_NEAR(meter.TakeTick().laeqDbfs, -30, 0.1);
}

TEST(LevelMeter, TicksOnAnotherThreadLoseNoSample) {
    LevelMeter meter;
    constexpr int kBlocks = 2000;
    std::atomic<bool> done{false};
    std::thread capture([&] {
        const std::vector<int16_t> block = Sine(1000, -20, 960);
        for (int i = 0; i < kBlocks; ++i)
            meter.Take(block.data(), block.size(), i);
        done = true;
    });
    int64_t counted = 0;
    int ticks = 0;
    while (!done) {
        const TickLevel tick = meter.TakeTick();
        counted += tick.samples;
        if (tick.HasInput()) {
            ++ticks;
            EXPECT_NEAR(tick.laeqDbfs, -20, 0.5);
        }
        std::this_thread::yield();
    }
    capture.join();
    counted += meter.TakeTick().samples;
    EXPECT_EQ(counted, int64_t(kBlocks) * 960);
    EXPECT_GT(ticks, 1);
}

} // namespace
