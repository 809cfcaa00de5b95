// What the core reports to the journal: each reading, and each recording's
// times and figures, against sequences worked out by hand.
#include <gtest/gtest.h>

#include <tuple>

#include "fakes.h"

namespace {
constexpr int64_t kTick = 500;

// One tick per reading, each kTick after the last; returns the first tick's time.
int64_t Ticks(Rig &rig, const std::vector<int16_t> &raws) {
    const int64_t first = rig.clock.now + kTick;
    for (int16_t raw : raws) {
        rig.clock.now += kTick;
        rig.serial.readings = {raw};
        PollMeter(rig.core);
        UpdateTrigger(rig.core);
    }
    return first;
}

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override { rig.startUp(); }
    int64_t ticks(const std::vector<int16_t> &raws) { return Ticks(rig, raws); }
    void after(int64_t ms) { rig.clock.now += ms; }

    ScratchDirectory scratch;
    Rig rig;
};
} // namespace

TEST_F(JournalTest, EveryTickReportsItsTimeByteAndLevel) {
    const int64_t first = ticks({210, -1, 0, 255});
    const struct {
        int16_t raw;
        double level;
    } expected[] = {{210, 80}, {-1, -25.5}, {0, -25}, {255, 102.5}};
    ASSERT_EQ(rig.record.readings.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.record.readings[i].t, first + int64_t(i) * kTick);
        EXPECT_EQ(rig.record.readings[i].raw, expected[i].raw);
        EXPECT_EQ(rig.record.readings[i].level, expected[i].level);
    }
}

TEST_F(JournalTest, ATriggeredRecordingSpansItsStartAndStopTicks) {
    const struct {
        const char *name;
        std::vector<int16_t> raws;
        int startTick, stopTick; // indexes into raws
        double lmax, laeq;
        int readings;
    } rows[] = {
        // 82 dB(A) at the start tick, then three quiet ticks down to the stop.
        {"three loud ticks",
         {100, 100, 214, 214, 214, 100, 100, 100, 100},
         4,
         7,
         82,
         75.97942608258496,
         4},
        // Rising past the start; the start again at 4 on the way down goes on
        // with the same recording.
        {"rising", {214, 214, 214, 220, 230, 100, 100, 100, 100}, 2, 8, 90, 83.23611044269357, 7},
        // A tick without an answer is no measurement.
        {"silent tick", {214, 214, 214, -1, 100, 100}, 2, 5, 82, 77.22880478339705, 3},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Rig fresh;
        fresh.startUp();
        const int64_t first = Ticks(fresh, row.raws);
        ASSERT_EQ(fresh.record.starts.size(), 1u);
        ASSERT_EQ(fresh.record.ended.size(), 1u);
        const RecordingSummary &r = fresh.record.ended[0];
        EXPECT_EQ(fresh.record.starts[0].t, first + row.startTick * kTick);
        EXPECT_EQ(fresh.record.starts[0].trigger, Trigger::Automatic);
        EXPECT_EQ(fresh.record.starts[0].threshold, 80);
        EXPECT_EQ(r.started, first + row.startTick * kTick);
        EXPECT_EQ(r.ended, first + row.stopTick * kTick);
        EXPECT_EQ(r.trigger, Trigger::Automatic);
        EXPECT_EQ(r.threshold, 80);
        EXPECT_DOUBLE_EQ(r.lmax, row.lmax);
        EXPECT_NEAR(r.laeq, row.laeq, 1e-9);
        EXPECT_EQ(r.readings, row.readings);
        EXPECT_EQ(r.pausedMs, 0);
        EXPECT_TRUE(r.saved);
        EXPECT_EQ(r.file, fresh.state.RecordFile);
    }
}

TEST_F(JournalTest, AClickStartsAManualRecordingThatTheTriggerMayStop) {
    ticks({100});
    const int64_t clicked = rig.clock.now + 100;
    after(100);
    StartRecording(rig.core);
    const int64_t first = ticks({214, 100});
    ASSERT_EQ(rig.record.ended.size(), 1u);
    const RecordingSummary &r = rig.record.ended[0];
    EXPECT_EQ(r.trigger, Trigger::Manual);
    EXPECT_EQ(r.started, clicked);
    EXPECT_EQ(r.ended, first + kTick); // 0, 2, 1: the second tick stops it
    // The click comes between ticks: its recording counts from the next one.
    EXPECT_EQ(r.readings, 2);
    EXPECT_DOUBLE_EQ(r.lmax, 82);
    EXPECT_EQ(r.file, "Laerm-1.wav");
}

TEST_F(JournalTest, PausedTimeIsSummedUpToTheStop) {
    using Op = void (*)(Core &);
    const struct {
        const char *name;
        std::vector<std::pair<int64_t, Op>> steps; // wait, then run
        int64_t pausedMs;
        size_t pauses, resumes;
    } rows[] = {
        {"paused once",
         {{0, StartRecording}, {1000, TogglePause}, {2500, TogglePause}, {1500, StopRecording}},
         2500,
         1,
         1},
        {"stopped while paused",
         {{0, StartRecording}, {1000, TogglePause}, {700, StopRecording}},
         700,
         1,
         0},
        {"paused twice",
         {{0, StartRecording},
          {100, TogglePause},
          {200, TogglePause},
          {300, TogglePause},
          {400, TogglePause},
          {500, StopRecording}},
         600,
         2,
         2},
        // A start while paused resumes the same recording.
        {"started while paused",
         {{0, StartRecording}, {100, TogglePause}, {900, StartRecording}, {100, StopRecording}},
         900,
         1,
         1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Rig fresh;
        fresh.startUp();
        for (auto [wait, op] : row.steps) {
            fresh.clock.now += wait;
            op(fresh.core);
        }
        ASSERT_EQ(fresh.record.starts.size(), 1u);
        ASSERT_EQ(fresh.record.ended.size(), 1u);
        EXPECT_EQ(fresh.record.ended[0].pausedMs, row.pausedMs);
        EXPECT_EQ(fresh.record.pauses.size(), row.pauses);
        EXPECT_EQ(fresh.record.resumes.size(), row.resumes);
        EXPECT_EQ(fresh.state.Recorder, RecorderState::Idle);
    }
}

// The wall clock stepped during a recording (by hand, a resume, NTP): its
// length, its pauses and its end follow the monotonic clock, so the end is
// never before the start and a step back of an hour is not a negative hour.
TEST_F(JournalTest, ARecordingIsTimedByTheMonotonicClockAcrossASteppedWallClock) {
    using Op = void (*)(Core &);
    constexpr int64_t kHour = 3'600'000;
    const struct {
        const char *name;
        std::vector<std::tuple<int64_t, int64_t, Op>> steps; // wait, wall step, then run
        int64_t length, pausedMs;
        std::vector<int64_t> pauses, resumes; // from the start
    } rows[] = {
        {"stepped back an hour",
         {{0, 0, StartRecording}, {2000, -kHour, StopRecording}},
         2000,
         0,
         {},
         {}},
        {"stepped forward an hour",
         {{0, 0, StartRecording}, {1500, kHour, StopRecording}},
         1500,
         0,
         {},
         {}},
        {"stepped back while paused",
         {{0, 0, StartRecording},
          {1000, 0, TogglePause},
          {2500, -kHour, TogglePause},
          {1500, 0, StopRecording}},
         5000,
         2500,
         {1000},
         {3500}},
        {"stepped back twice",
         {{0, 0, StartRecording}, {700, -kHour, TogglePause}, {300, -kHour, StopRecording}},
         1000,
         300,
         {700},
         {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Rig fresh;
        fresh.startUp();
        const int64_t started = fresh.clock.now;
        for (auto [wait, step, op] : row.steps) {
            fresh.clock.now += wait;
            fresh.clock.Step(step);
            op(fresh.core);
        }
        ASSERT_EQ(fresh.record.ended.size(), 1u);
        const RecordingSummary &r = fresh.record.ended[0];
        EXPECT_EQ(r.started, started);
        EXPECT_EQ(r.ended - r.started, row.length);
        EXPECT_EQ(r.pausedMs, row.pausedMs);
        auto fromStart = [started](std::vector<int64_t> times) {
            for (int64_t &t : times)
                t -= started;
            return times;
        };
        EXPECT_EQ(fromStart(fresh.record.pauses), row.pauses);
        EXPECT_EQ(fromStart(fresh.record.resumes), row.resumes);
    }
}

// A recording the trigger starts begins at its tick's reading on both clocks.
TEST_F(JournalTest, ATriggeredRecordingAcrossAStepLastsItsTicks) {
    const int64_t first = ticks({100, 214, 214, 214});
    rig.clock.Step(-3'600'000);
    ticks({100, 100, 100});
    ASSERT_EQ(rig.record.ended.size(), 1u);
    const RecordingSummary &r = rig.record.ended[0];
    EXPECT_EQ(r.started, first + 3 * kTick); // the start is the third loud tick
    EXPECT_EQ(r.ended - r.started, 3 * kTick);
}

TEST_F(JournalTest, AResumeWithoutAPauseReportsNothing) {
    // Stopped while paused: the caption still says resume at the next start.
    StartRecording(rig.core);
    TogglePause(rig.core);
    StopRecording(rig.core);
    StartRecording(rig.core);
    TogglePause(rig.core); // "record capture" while recording
    EXPECT_EQ(rig.record.pauses.size(), 1u);
    EXPECT_TRUE(rig.record.resumes.empty());
    EXPECT_EQ(rig.state.Recorder, RecorderState::Recording);
}

TEST_F(JournalTest, AStopWithNothingRecordingReportsNoRecording) {
    StopRecording(rig.core); // saves Test.wav as ever
    StartRecording(rig.core);
    StopRecording(rig.core);
    StopRecording(rig.core);
    EXPECT_EQ(rig.record.ended.size(), 1u);
}

TEST_F(JournalTest, ARefusedSaveIsReportedAsNotSaved) {
    StartRecording(rig.core);
    rig.media.answer = "cannot write";
    StopRecording(rig.core);
    ASSERT_EQ(rig.record.ended.size(), 1u);
    EXPECT_FALSE(rig.record.ended[0].saved);
    EXPECT_EQ(rig.record.ended[0].readings, 0);
}

TEST_F(JournalTest, PortAndThresholdChangesAreReported) {
    after(10);
    rig.serial.openResult = 0;
    rig.form.text1 = "7";
    OpenPort(rig.core);
    after(10);
    rig.form.scrollValue = 85;
    UpdateThreshold(rig.core);
    ASSERT_EQ(rig.record.ports.size(), 2u); // start-up's and this one
    EXPECT_TRUE(rig.record.ports[0].opened);
    EXPECT_EQ(rig.record.ports[1].spec, "COM7:19200,N,8,1");
    EXPECT_FALSE(rig.record.ports[1].opened);
    EXPECT_EQ(rig.record.ports[1].t, rig.clock.now - 10);
    ASSERT_EQ(rig.record.thresholds.size(), 2u); // start-up's 80 and this one
    EXPECT_EQ(rig.record.thresholds[0].second, 80);
    EXPECT_EQ(rig.record.thresholds[1], std::make_pair(rig.clock.now, 85));
}

TEST_F(JournalTest, ShutDownGoesByTheRecorderNotTheButtons) {
    rig.form.enabled[1] = true; // Pause on, but nothing is recording
    ShutDown(rig.core);
    EXPECT_EQ(rig.journal, CallLog{"CLOSECOM"});
    EXPECT_TRUE(rig.record.ended.empty());
}

TEST_F(JournalTest, TheEndNamesTheFileAsSaved) {
    StartRecording(rig.core);
    rig.media.savedAs = "Laerm-3.wav"; // the chosen name was taken meanwhile
    StopRecording(rig.core);
    ASSERT_EQ(rig.record.starts.size(), 1u);
    EXPECT_EQ(rig.record.starts[0].file, "Laerm-1.wav");
    ASSERT_EQ(rig.record.ended.size(), 1u);
    EXPECT_EQ(rig.record.ended[0].file, "Laerm-3.wav");
    EXPECT_TRUE(rig.record.ended[0].saved);
}
