// The engine's seconds: levels against the AES17 dBFS convention and the
// calibration, where seconds begin and what a Reset hands out, and the
// hand-over between the capture thread and the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <thread>

#include "filters.h"
#include "signals.h"

namespace {

using namespace signals;

constexpr int kBand1kHz = 16;

TEST(Engine, SineAt1kHzReadsItsDbfsPlusCalibrationInEveryFigure) {
    const auto seconds = Measure(Tone(1000, -20, 3 * kRate), 114);
    ASSERT_EQ(seconds.size(), 3u);
    const SecondFigures &s = seconds[2];
    EXPECT_TRUE(s.audio);
    // 1 kHz: A, C and Z all read the sine's level (IEC 61672-1 Table 3: 0 dB).
    EXPECT_NEAR(s.laeq, 94.0, 0.01);
    EXPECT_NEAR(s.lceq, 94.0, 0.01);
    EXPECT_NEAR(s.lzeq, 94.0, 0.01);
    EXPECT_NEAR(s.lafmax, 94.0, 0.02);
    EXPECT_NEAR(s.lafmin, 94.0, 0.02);
    EXPECT_NEAR(s.lasmax, 94.0, 0.02);
    EXPECT_NEAR(s.lcpeak, 97.01, 0.02);
    EXPECT_NEAR(s.lzpeak, 97.01, 0.02);
    EXPECT_NEAR(s.bands[kBand1kHz], 94.0, 0.02);
    EXPECT_LT(s.bands[kBand1kHz - 1], 94.0 - 17.5) << "the 800 Hz band";
    EXPECT_LT(s.bands[kBand1kHz + 1], 94.0 - 17.5) << "the 1250 Hz band";
}

TEST(Engine, FullScaleSineIsZeroDbfsAndASquareWaveIsNotClamped) {
    // AES17: a sine whose peaks reach full scale reads 0 dBFS.
    const auto sine = Measure(Tone(997, 20 * std::log10(32767.0 / 32768), 2 * kRate), 0);
    EXPECT_NEAR(sine[1].lzeq, 0, 0.01);
    // A full-scale square wave reads +3.01 dBFS, above the sine's 0.
    Signal square(2 * kRate);
    for (int i = 0; i < 2 * kRate; ++i)
        square[i] = (i / 24) % 2 ? -32768 : 32767;
    const auto loud = Measure(square, 0);
    EXPECT_NEAR(loud[1].lzeq, 3.01, 0.05);
    EXPECT_GT(loud[1].lzpeak, 3.0);
}

TEST(Engine, DigitalSilenceReadsMinusInfinity) {
    const auto seconds = Measure(Silence(2 * kRate));
    ASSERT_EQ(seconds.size(), 2u);
    constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(seconds[1].laeq, kMinusInf);
    EXPECT_EQ(seconds[1].lafmax, kMinusInf);
    EXPECT_EQ(seconds[1].lcpeak, kMinusInf);
    EXPECT_EQ(seconds[1].bands[0], kMinusInf);
}

TEST(Engine, CalibrationShiftsEveryFigureAlike) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 2000);
    Signal signal(3 * kRate);
    for (double &x : signal)
        x = noise(random);
    const auto plain = Measure(signal, 0);
    const auto calibrated = Measure(signal, 37.25);
    ASSERT_EQ(plain.size(), calibrated.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const SecondFigures &p = plain[i], &c = calibrated[i];
        for (auto member : {&SecondFigures::laeq, &SecondFigures::lceq, &SecondFigures::lzeq,
                            &SecondFigures::lafmax, &SecondFigures::lafmin, &SecondFigures::lasmax,
                            &SecondFigures::lcpeak, &SecondFigures::lzpeak})
            EXPECT_NEAR(c.*member - p.*member, 37.25, 1e-9);
        for (int band = 0; band < measurement::kBands; ++band)
            EXPECT_NEAR(c.bands[band] - p.bands[band], 37.25, 1e-9) << band;
    }
}

TEST(Engine, DcOffsetDoesNotCountNorRing) {
    // A microphone input a tenth of full scale off zero, from the first sample.
    Signal signal = Tone(1000, -40, 2 * kRate);
    for (double &x : signal)
        x += 3000;
    const auto seconds = Measure(signal);
    for (const SecondFigures &s : seconds) {
        EXPECT_NEAR(s.lzeq, -40 + kCalibration, 0.05);
        EXPECT_NEAR(s.laeq, -40 + kCalibration, 0.05);
        EXPECT_NEAR(s.lzpeak, -40 + 3.01 + kCalibration, 0.2);
        EXPECT_LT(s.bands[0], -40 + kCalibration - 50) << "the 25 Hz band";
    }
}

TEST(Engine, SecondsStartAtTheFirstSampleAndResetHandsOutThePartOne) {
    // Blocks of 1000 samples do not divide a second: seconds begin inside
    // blocks, and take their time from the block that holds their start.
    const int64_t t0 = 1767225600000; // 2026-01-01 00:00:00 UTC
    const std::vector<int16_t> tone = Quantize(Tone(1000, -20, 5 * kRate / 2));
    measurement::Engine engine(kRate, kCalibration);
    for (std::size_t at = 0; at < tone.size(); at += 1000)
        engine.Feed(tone.data() + at, std::min<std::size_t>(1000, tone.size() - at),
                    t0 + int64_t(at) * 1000 / kRate);
    auto seconds = engine.TakeSeconds();
    ASSERT_EQ(seconds.size(), 2u) << "half a second is still open";
    EXPECT_EQ(seconds[0].t, t0);
    EXPECT_EQ(seconds[1].t, t0 + 1000);
    EXPECT_TRUE(engine.TakeSeconds().empty()) << "each second is handed out once";

    engine.Reset();
    seconds = engine.TakeSeconds();
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0].t, t0 + 2000);
    EXPECT_NEAR(seconds[0].laeq, 80, 0.01) << "the figures of the half second it had";
    EXPECT_NEAR(seconds[0].bands[kBand1kHz], 80, 0.05);

    // After the gap the seconds start at the next block.
    const int64_t t1 = t0 + 7340;
    for (int i = 0; i < 60; ++i)
        engine.Feed(tone.data() + i * 960, 960, t1 + i * 20);
    seconds = engine.TakeSeconds();
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0].t, t1);
    engine.Reset();
    seconds = engine.TakeSeconds();
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_EQ(seconds[0].t, t1 + 1000);
    engine.Reset();
    EXPECT_TRUE(engine.TakeSeconds().empty()) << "nothing begun, nothing handed out";
}

TEST(Engine, ASecondTakesItsTimeFromTheCaptureClock) {
    // The blocks' wall-clock times run 2 ms a second ahead of the sample
    // count (a sound card's clock against the computer's): each second's t
    // is the wall-clock time of its first sample, not t0 + n * 1000.
    const std::vector<int16_t> tone = Quantize(Tone(1000, -20, 960));
    measurement::Engine engine(kRate, kCalibration);
    for (int i = 0; i < 150; ++i)
        engine.Feed(tone.data(), tone.size(), int64_t(std::lround(i * 20 * 1.002)));
    const auto seconds = engine.TakeSeconds();
    ASSERT_EQ(seconds.size(), 3u);
    EXPECT_EQ(seconds[1].t, 1002);
    EXPECT_EQ(seconds[2].t, 2004);
}

TEST(Engine, AShortPartOfASecondLeavesTheLowOctavesWithoutFigure) {
    // 100 samples: the 25 Hz band runs at 1/256 of the rate and has no sample yet.
    const auto seconds = Measure(Tone(1000, -20, 100));
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_TRUE(std::isnan(seconds[0].bands[0]));
    EXPECT_FALSE(std::isnan(seconds[0].bands[measurement::kBands - 1]));
    EXPECT_FALSE(std::isnan(seconds[0].laeq));
}

TEST(Engine, At44kHzTheTopBandIsLeftOutAndTheRestMeasure) {
    // The 20 kHz band reaches 22.4 kHz, beyond 44.1 kHz's 22.05 kHz.
    constexpr int kRate44 = 44100;
    std::vector<int16_t> tone(2 * kRate44);
    for (int i = 0; i < 2 * kRate44; ++i)
        tone[i] = int16_t(std::lround(Amplitude(-20) * std::sin(2 * M_PI * 1000 * i / kRate44)));
    measurement::Engine engine(kRate44, kCalibration);
    engine.Feed(tone.data(), tone.size(), 0);
    const auto seconds = engine.TakeSeconds();
    ASSERT_EQ(seconds.size(), 2u);
    EXPECT_TRUE(std::isnan(seconds[1].bands[measurement::kBands - 1]));
    EXPECT_NEAR(seconds[1].bands[kBand1kHz], 80, 0.05);
    EXPECT_NEAR(seconds[1].laeq, 80, 0.02);
}

TEST(Engine, SecondsTakenOnAnotherThreadArriveAllInOrder) {
    constexpr int kSeconds = 20;
    const std::vector<int16_t> block = Quantize(Tone(1000, -20, 960));
    measurement::Engine engine(kRate, kCalibration);
    std::atomic<bool> done{false};
    std::thread capture([&] {
        for (int i = 0; i < kSeconds * 50; ++i)
            engine.Feed(block.data(), block.size(), int64_t(i) * 20);
        done = true;
    });
    std::vector<SecondFigures> all;
    while (!done) {
        for (const SecondFigures &s : engine.TakeSeconds())
            all.push_back(s);
        std::this_thread::yield();
    }
    capture.join();
    for (const SecondFigures &s : engine.TakeSeconds())
        all.push_back(s);
    ASSERT_EQ(all.size(), std::size_t(kSeconds));
    for (int i = 0; i < kSeconds; ++i) {
        EXPECT_EQ(all[i].t, int64_t(i) * 1000);
        EXPECT_NEAR(all[i].laeq, 80, 0.02);
    }
}

} // namespace
