#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "level_history.h"
#include "serial_meter.h"

namespace {

constexpr int64_t kT0 = 1'767'000'000'000; // a morning in January 2026
constexpr int64_t kTick = 500;
constexpr int16_t kNoAnswer = -1;

// The serial meter's reading of a raw value, as the journal passes it.
struct Run {
    int readings;
    int16_t raw;
};

// Feeds runs of equal readings one tick apart; returns the next tick's time.
int64_t Feed(LevelHistory &history, const std::vector<Run> &runs, int64_t t = kT0) {
    for (const Run &run : runs)
        for (int i = 0; i < run.readings; ++i, t += kTick)
            history.ReadingTaken(t, SerialMeter::ReadingOf(run.raw));
    return t;
}

struct LaeqCase {
    const char *name;
    std::vector<Run> runs;
    std::optional<double> minute, quarter, hour;
    int minuteCount;
};

class RunningLaeq : public ::testing::TestWithParam<LaeqCase> {};

void ExpectLaeq(std::optional<double> expected, std::optional<double> got, const char *which) {
    ASSERT_EQ(expected.has_value(), got.has_value()) << which;
    if (expected) {
        EXPECT_NEAR(*expected, *got, 1e-6) << which;
    }
}

} // namespace

TEST_P(RunningLaeq, IsTheEnergyMeanOfTheAnswersInEachWindow) {
    const LaeqCase &c = GetParam();
    LevelHistory history;
    Feed(history, c.runs);
    ExpectLaeq(c.minute, history.Laeq(LaeqWindow::OneMinute), "1 min");
    ExpectLaeq(c.quarter, history.Laeq(LaeqWindow::FifteenMinutes), "15 min");
    ExpectLaeq(c.hour, history.Laeq(LaeqWindow::SixtyMinutes), "60 min");
    EXPECT_EQ(c.minuteCount, history.LaeqCount(LaeqWindow::OneMinute));
}

// raw 170 is 60 dB(A), 190 is 70, 210 is 80, 255 is 102.5, 0 is -25.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunningLaeq,
    ::testing::Values(
        LaeqCase{"constant", {{120, 170}}, 60.0, 60.0, 60.0, 120},
        LaeqCase{"one reading", {{1, 190}}, 70.0, 70.0, 70.0, 1},
        // 10·log10((10^6 + 10^7) / 2)
        LaeqCase{"two levels", {{60, 170}, {60, 190}}, 67.403627, 67.403627, 67.403627, 120},
        // Unanswered polls are left out, not taken as -25.5 dB(A).
        LaeqCase{"gaps", {{30, 170}, {60, kNoAnswer}, {30, 170}}, 60.0, 60.0, 60.0, 60},
        LaeqCase{"only gaps", {{240, kNoAnswer}}, std::nullopt, std::nullopt, std::nullopt, 0},
        // A minute of 60 then a minute of 80: the 60 has left the minute.
        LaeqCase{
            "slides out of the minute", {{120, 170}, {120, 210}}, 80.0, 77.032914, 77.032914, 120},
        // An hour of 60 then a minute of 80: 1680 + 120 readings in the
        // quarter, 7080 + 120 in the hour.
        LaeqCase{
            "slides out of the hour", {{7200, 170}, {120, 210}}, 80.0, 68.808136, 64.232459, 120},
        // The gaps pushed the last answers out of the minute: nothing left.
        LaeqCase{"answers slid out", {{120, 170}, {120, kNoAnswer}}, std::nullopt, 60.0, 60.0, 0},
        // A loud hour leaves the running sums; the quiet one is exact.
        LaeqCase{"loud past, quiet present", {{7200, 255}, {7200, 0}}, -25.0, -25.0, -25.0, 120}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (char &c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(LevelHistory, KeepsTheLastDayOfReadings) {
    LevelHistory history;
    const int64_t next = Feed(history, {{172'800 + 50, 170}});
    ASSERT_EQ(172'800u, history.Readings().size());
    EXPECT_EQ(next - kTick, history.Readings().back().t);
    EXPECT_EQ(next - LevelHistory::kDayMs, history.Readings().front().t);
    EXPECT_NEAR(60.0, *history.Laeq(LaeqWindow::SixtyMinutes), 1e-9);
}

TEST(LevelHistory, KeepsTimeAndRawOfEachReading) {
    LevelHistory history;
    Feed(history, {{1, 171}, {1, kNoAnswer}});
    ASSERT_EQ(2u, history.Readings().size());
    EXPECT_EQ(kT0, history.Readings()[0].t);
    EXPECT_EQ(171, history.Readings()[0].raw);
    EXPECT_FLOAT_EQ(60.5f, history.Readings()[0].level);
    EXPECT_FALSE(history.Readings()[1].Answered());
    EXPECT_EQ(16u, sizeof(KeptReading));
}

TEST(LevelHistory, ClockGoingBackDropsWhatLiesAfterIt) {
    LevelHistory history;
    Feed(history, {{120, 170}, {120, 210}}); // 60 dB then 80 dB, a minute each
    // Back to just before the second minute: the 80s are in its future.
    history.ReadingTaken(kT0 + 59'999, SerialMeter::ReadingOf(170));
    EXPECT_EQ(121u, history.Readings().size());
    EXPECT_NEAR(60.0, *history.Laeq(LaeqWindow::OneMinute), 1e-9);
    EXPECT_EQ(121, history.LaeqCount(LaeqWindow::OneMinute));
}

TEST(LevelHistory, EnvelopeKeepsEveryPeakOfTheDay) {
    LevelHistory history;
    Feed(history, {{80'000, 170}, {1, 230}, {92'799, 160}}); // one 90 dB(A) peak
    const int64_t from = kT0, to = kT0 + LevelHistory::kDayMs;
    const auto envelope = history.Envelope(from, to, 800);
    ASSERT_EQ(800u, envelope.size());
    const int64_t peakT = kT0 + 80'000 * kTick;
    const size_t peakBucket = static_cast<size_t>((peakT - from) * 800 / (to - from));
    EXPECT_FLOAT_EQ(90.0f, envelope[peakBucket].max);
    EXPECT_FLOAT_EQ(55.0f, envelope[peakBucket].min);
    EXPECT_FLOAT_EQ(60.0f, envelope[0].max);
    EXPECT_FLOAT_EQ(55.0f, envelope[799].max);
    for (const LevelBucket &bucket : envelope) {
        EXPECT_TRUE(bucket.answered);
        EXPECT_TRUE(bucket.joined || &bucket == &envelope[0]);
    }
}

TEST(LevelHistory, EnvelopeBreaksAtGapsAndPauses) {
    LevelHistory history;
    // 10 buckets of one second: answers, two unanswered polls, answers, then
    // three seconds with no poll at all (playback), then answers.
    int64_t t = Feed(history, {{4, 170}, {2, kNoAnswer}, {2, 190}});
    Feed(history, {{4, 210}}, t + 3'000);
    const auto e = history.Envelope(kT0, kT0 + 10'000, 10);
    const struct {
        size_t bucket;
        bool answered, joined;
        float min, max;
    } rows[] = {
        {0, true, false, 60, 60}, {1, true, true, 60, 60},  {2, false, false, 0, 0},
        {3, true, false, 70, 70}, {4, false, false, 0, 0},  {5, false, false, 0, 0},
        {6, false, false, 0, 0},  {7, true, false, 80, 80}, {8, true, true, 80, 80},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bucket);
        EXPECT_EQ(row.answered, e[row.bucket].answered);
        if (!row.answered)
            continue;
        EXPECT_EQ(row.joined, e[row.bucket].joined);
        EXPECT_FLOAT_EQ(row.min, e[row.bucket].min);
        EXPECT_FLOAT_EQ(row.max, e[row.bucket].max);
    }
}

TEST(LevelHistory, RecordingsBecomeSpansWithTheirNumber) {
    LevelHistory history;
    Feed(history, {{10, 170}});
    history.RecordingStarted(kT0 + 1'000, "Laerm-3.wav", Trigger::Automatic, 80);
    history.RecordingPaused(kT0 + 2'000);
    history.RecordingResumed(kT0 + 2'500);
    // A start while recording: the recorder goes on, to be saved as 4.
    history.RecordingStarted(kT0 + 3'000, "Laerm-4.wav", Trigger::Automatic, 80);
    EXPECT_TRUE(history.Recordings().back().open);
    RecordingSummary saved;
    saved.file = "Laerm-4.wav";
    saved.started = kT0 + 1'000;
    saved.ended = kT0 + 4'000;
    history.RecordingEnded(saved);
    history.RecordingStarted(kT0 + 5'000, "Laerm-5.wav", Trigger::Manual, 80);
    history.RecordingPaused(kT0 + 6'000);

    ASSERT_EQ(2u, history.Recordings().size());
    const RecordingSpan &first = history.Recordings()[0];
    EXPECT_EQ(4, first.number);
    EXPECT_EQ(kT0 + 1'000, first.start);
    EXPECT_EQ(kT0 + 4'000, first.end);
    EXPECT_FALSE(first.open);
    ASSERT_EQ(1u, first.pauses.size());
    EXPECT_EQ(kT0 + 2'000, first.pauses[0].from);
    EXPECT_EQ(kT0 + 2'500, first.pauses[0].to);
    const RecordingSpan &second = history.Recordings()[1];
    EXPECT_EQ(5, second.number);
    EXPECT_EQ(Trigger::Manual, second.trigger);
    EXPECT_TRUE(second.open);
    EXPECT_EQ(0, second.pauses[0].to);
}

TEST(LevelHistory, AStopWithoutAStartAddsNothing) {
    LevelHistory history;
    RecordingSummary saved;
    saved.file = "Laerm-1.wav";
    saved.ended = kT0;
    history.RecordingEnded(saved);
    EXPECT_TRUE(history.Recordings().empty());
}

TEST(LevelHistory, ForgetsRecordingsAndThresholdsOlderThanADay) {
    LevelHistory history;
    history.ThresholdChanged(kT0, 80);
    history.RecordingStarted(kT0, "Laerm-1.wav", Trigger::Automatic, 80);
    RecordingSummary saved;
    saved.file = "Laerm-1.wav";
    saved.ended = kT0 + 10'000;
    history.RecordingEnded(saved);
    history.ThresholdChanged(kT0 + 20'000, 70);
    history.ThresholdChanged(kT0 + 30'000, 75);

    history.ReadingTaken(kT0 + LevelHistory::kDayMs + 10'000, SerialMeter::ReadingOf(170));
    EXPECT_TRUE(history.Recordings().empty());
    ASSERT_EQ(3u, history.Thresholds().size());

    // The 70 from before the day still holds at the day's start.
    history.ReadingTaken(kT0 + LevelHistory::kDayMs + 25'000, SerialMeter::ReadingOf(170));
    ASSERT_EQ(2u, history.Thresholds().size());
    EXPECT_EQ(70, history.Thresholds()[0].threshold);
    EXPECT_EQ(75, history.Thresholds()[1].threshold);
}

TEST(LevelHistory, AnOpenRecordingStaysHoweverOld) {
    LevelHistory history;
    history.RecordingStarted(kT0, "Laerm-1.wav", Trigger::Automatic, 80);
    history.ReadingTaken(kT0 + 2 * LevelHistory::kDayMs, SerialMeter::ReadingOf(170));
    ASSERT_EQ(1u, history.Recordings().size());
    EXPECT_TRUE(history.Recordings()[0].open);
}

TEST(RecordingNumber, IsTheNumberOfTheFileName) {
    const struct {
        const char *file;
        int number;
    } rows[] = {{"Laerm-1.wav", 1},
                {"Laerm-27.wav", 27},
                {"/home/a/Laerm-3.wav", 3},
                {"Test.wav", 0},
                {"Laerm-.wav", 0},
                {"Laerm-1x.wav", 0},
                {"Laerm--1.wav", 0},
                {"Laerm-12", 0},
                {"", 0},
                {"Laerm-99999999999.wav", 0}};
    for (const auto &row : rows)
        EXPECT_EQ(row.number, RecordingNumber(row.file)) << row.file;
}
