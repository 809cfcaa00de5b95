#include <gtest/gtest.h>

#include "fakes.h"

namespace {

enum class Against { Above, Below, Equal };

// A level just above, below or at a threshold of 80.
double LevelFor(Against against) {
    switch (against) {
    case Against::Above:
        return 80.5;
    case Against::Below:
        return 79.5;
    case Against::Equal:
        break;
    }
    return 80;
}

// What one tick of the trigger sent to the recorder, in brief.
std::string OperationRun(const CallLog &journal) {
    if (journal.empty())
        return "";
    if (journal.front() == "open new type waveaudio alias capture")
        return "start";
    if (journal.front() == "stop capture")
        return "stop";
    return "other";
}

class TriggerCount : public ::testing::Test {
  protected:
    void SetUp() override { rig.startUp(); }

    std::string tick(double level) {
        rig.journal.clear();
        rig.state.Level = level;
        UpdateTrigger(rig.core);
        return OperationRun(rig.journal);
    }

    ScratchDirectory scratch;
    Rig rig;
};

} // namespace

TEST_F(TriggerCount, MovesTheCountAsTheTableSays) {
    const struct {
        int before;
        Against against;
        int after;
        const char *operation;
    } rows[] = {
        {0, Against::Above, 2, ""},      {0, Against::Below, 0, ""},
        {0, Against::Equal, 0, ""},      {1, Against::Above, 2, ""},
        {1, Against::Below, 0, ""},      {1, Against::Equal, 1, "stop"},
        {2, Against::Above, 3, ""},      {2, Against::Below, 1, "stop"},
        {2, Against::Equal, 2, ""},      {3, Against::Above, 4, "start"},
        {3, Against::Below, 2, ""},      {3, Against::Equal, 3, ""},
        {4, Against::Above, 5, ""},      {4, Against::Below, 3, ""},
        {4, Against::Equal, 4, "start"}, {5, Against::Above, 5, ""},
        {5, Against::Below, 4, "start"}, {5, Against::Equal, 5, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "count " << row.before << ", against " << static_cast<int>(row.against));
        rig.state.TriggerCount = row.before;
        EXPECT_EQ(tick(LevelFor(row.against)), row.operation);
        EXPECT_EQ(rig.state.TriggerCount, row.after);
    }
}

TEST_F(TriggerCount, ReadsAsSequences) {
    const double above = 82, below = 75;
    const struct {
        const char *name;
        int from;
        std::vector<double> levels;
        std::vector<int> counts;
        std::vector<std::string> operations;
    } rows[] = {
        {"starts on the third loud tick",
         0,
         {above, above, above, above, above},
         {2, 3, 4, 5, 5},
         {"", "", "start", "", ""}},
        {"stops on the third quiet tick",
         4,
         {below, below, below, below},
         {3, 2, 1, 0},
         {"", "", "stop", ""}},
        {"from 5 the first quiet tick starts once more",
         5,
         {below, below, below, below, below},
         {4, 3, 2, 1, 0},
         {"start", "", "", "stop", ""}},
        {"one loud tick then a quiet one stops", 0, {above, below}, {2, 1}, {"", "stop"}},
        {"quiet at rest stays at rest", 0, {below, below}, {0, 0}, {"", ""}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        rig.state.TriggerCount = row.from;
        for (size_t i = 0; i < row.levels.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(tick(row.levels[i]), row.operations[i]);
            EXPECT_EQ(rig.state.TriggerCount, row.counts[i]);
        }
    }
}

TEST_F(TriggerCount, ALevelAtTheThresholdRestartsWithANewNameEveryTick) {
    rig.state.TriggerCount = 4;
    tick(80);
    EXPECT_EQ(rig.state.RecordFile, "Laerm-1.wav");
    tick(80);
    EXPECT_EQ(rig.state.RecordFile, "Laerm-2.wav");
    EXPECT_EQ(rig.state.TriggerCount, 4);
}

TEST_F(TriggerCount, ThresholdComesFromTheScrollBarWithoutResettingTheCount) {
    const struct {
        int value;
        const char *label;
    } rows[] = {{85, " 85 dB(A)"}, {50, " 50 dB(A)"}, {100, " 100 dB(A)"}};
    rig.state.TriggerCount = 3;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.value);
        rig.form.scrollValue = row.value;
        UpdateThreshold(rig.core);
        EXPECT_EQ(rig.state.Threshold, row.value);
        EXPECT_EQ(rig.form.label1, row.label);
        EXPECT_EQ(rig.state.TriggerCount, 3);
    }
    // The new threshold takes effect at the next tick: 82 is below 100.
    tick(82);
    EXPECT_EQ(rig.state.TriggerCount, 2);
}

TEST_F(TriggerCount, ARecordingStartedByHandIsStoppedByTheTrigger) {
    StartRecording(rig.core);
    rig.state.TriggerCount = 0;
    tick(82);
    EXPECT_EQ(tick(75), "stop");
    EXPECT_EQ(rig.form.enabled[0], true);
}
