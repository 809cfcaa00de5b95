// The level's byte, as the serial meter would send it: 2 * L + 50, rounded
// to the nearest half decibel and clamped to 0..255.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input_source.h"
#include "microphone_meter.h"

namespace {

struct ByteCase {
    double level;
    int16_t byte;
};

constexpr double kInf = std::numeric_limits<double>::infinity();

class ByteOfLevel : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteOfLevel, IsTheNearestStepWithinTheByte) {
    EXPECT_EQ(meters::ByteOfLevel(GetParam().level), GetParam().byte) << GetParam().level;
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ByteOfLevel,
    ::testing::Values(ByteCase{0, 50}, ByteCase{80, 210}, ByteCase{80.24, 210},
                      ByteCase{80.25, 211}, ByteCase{80.5, 211}, ByteCase{80.74, 211},
                      ByteCase{80.76, 212}, ByteCase{-0.5, 49}, ByteCase{-0.26, 49},
                      ByteCase{-0.24, 50}, ByteCase{-24.9, 0}, ByteCase{-25, 0}, ByteCase{-25.2, 0},
                      ByteCase{-26, 0}, ByteCase{-300, 0}, ByteCase{-kInf, 0},
                      ByteCase{std::nan(""), 0}, ByteCase{102.5, 255}, ByteCase{102.7, 255},
                      ByteCase{103, 255}, ByteCase{200, 255}, ByteCase{kInf, 255}));

TEST(ByteOfLevel, ReadsBackThroughTheMeterWithinAQuarterDecibel) {
    meters::InputSource unopened;
    const meters::MicrophoneMeter meter(unopened, 0);
    for (int hundredths = -2500; hundredths <= 10250; ++hundredths) {
        const double level = hundredths / 100.0;
        EXPECT_LE(std::abs(meter.LevelOf(meters::ByteOfLevel(level)) - level), 0.25 + 1e-9)
            << level;
    }
    EXPECT_EQ(meter.LevelOf(-1), -25.5) << "no answer reads as the serial meter's does";
}

} // namespace
