#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fakes.h"

// Each test runs in a directory of its own: file names depend on what exists.
class Recording : public ::testing::Test {
  protected:
    void SetUp() override { rig.startUp(); }
    static void touch(const std::string &name) { std::ofstream(name) << "x"; }
    std::string buttons() {
        std::string states;
        for (bool on : rig.form.enabled)
            states += on ? '1' : '0';
        return states;
    }

    ScratchDirectory scratch;
    Rig rig;
};

TEST_F(Recording, EachOperationSendsItsCommandsInOrder) {
    using Op = void (*)(Core &);
    const struct {
        const char *name;
        Op op;
        CallLog sent;
    } rows[] = {
        {"start", StartRecording, {"open new type waveaudio alias capture", "record capture"}},
        {"pause", TogglePause, {"pause capture"}},
        {"resume", TogglePause, {"record capture"}},
        {"stop", StopRecording, {"stop capture", "save capture Laerm-1.wav", "close capture"}},
        {"play", PlayRecording, {"play Laerm-1.wav 0"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        rig.journal.clear();
        row.op(rig.core);
        EXPECT_EQ(rig.journal, row.sent);
    }
}

TEST_F(Recording, EveryCommandCarriesTheReplyBufferAndNoCallback) {
    rig.media.answer = "refused"; // what the recorder writes must stay for the next command
    StartRecording(rig.core);
    TogglePause(rig.core);
    StopRecording(rig.core);
    ASSERT_EQ(rig.media.calls.size(), 6u);
    for (const auto &call : rig.media.calls) {
        SCOPED_TRACE(call.command);
        EXPECT_EQ(call.length, 128u);
        EXPECT_EQ(call.callback, 0);
    }
    EXPECT_EQ(rig.media.calls[0].reply, std::string(128, ' '));
    EXPECT_EQ(rig.media.calls[1].reply.substr(0, 8), std::string("refused\0", 8));
    EXPECT_EQ(rig.media.calls[2].reply.substr(0, 7), "refused"); // pause does not refill
    EXPECT_EQ(rig.media.calls[3].reply, std::string(128, ' '));  // stop refills
    EXPECT_EQ(rig.state.MciReply.size(), 128u);
}

TEST_F(Recording, ButtonsFollowTheOperations) {
    using Op = void (*)(Core &);
    // Start, Pause, Stop, Play enabled after each step.
    const struct {
        const char *name;
        Op op;
        const char *buttons;
    } rows[] = {
        {"start", StartRecording, "0110"},
        {"pause", TogglePause, "0100"},
        {"resume", TogglePause, "0110"},
        {"stop", StopRecording, "1001"},
        {"play", PlayRecording, "1001"},
        {"start again", StartRecording, "0110"},
        {"play while recording", PlayRecording, "1000"},
    };
    EXPECT_EQ(buttons(), "1000");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.op(rig.core);
        EXPECT_EQ(buttons(), row.buttons);
    }
}

TEST_F(Recording, PauseCaptionSurvivesAStopWhilePaused) {
    StartRecording(rig.core);
    TogglePause(rig.core);
    EXPECT_EQ(rig.form.command2, "Aufnahme Weiter");
    StopRecording(rig.core); // as the trigger may do while paused
    EXPECT_EQ(rig.form.command2, "Aufnahme Weiter");
    StartRecording(rig.core);
    rig.journal.clear();
    TogglePause(rig.core);
    EXPECT_EQ(rig.journal, CallLog{"record capture"});
    EXPECT_EQ(rig.form.command2, "Aufnahme Pause");
}

TEST_F(Recording, FilesAreNumberedAndNamedInTheTitle) {
    StartRecording(rig.core);
    EXPECT_EQ(rig.state.RecordFile, "Laerm-1.wav");
    EXPECT_EQ(rig.form.title, "Schallwarte  Laerm-1.wav");
    StopRecording(rig.core);
    EXPECT_EQ(rig.form.title, "Schallwarte  Laerm-1.wav");
    StartRecording(rig.core);
    EXPECT_EQ(rig.state.RecordFile, "Laerm-2.wav");
    EXPECT_EQ(rig.form.title, "Schallwarte  Laerm-2.wav");
    EXPECT_EQ(rig.state.FileNumber, 3);
}

// The next number follows the highest one in the directory and in the
// record, never a gap below it, so that the names sort by time.
TEST(Numbering, ANewRecordingTakesTheNumberAfterTheHighest) {
    const struct {
        const char *name;
        std::vector<std::string> files;
        int highestRecorded;
        std::vector<std::string> started; // names of the recordings started in turn
    } rows[] = {
        {"an empty directory", {}, 0, {"Laerm-1.wav", "Laerm-2.wav"}},
        {"after Laerm-24, not in the gap", {"Laerm-24.wav", "Laerm-2.wav"}, 0, {"Laerm-25.wav"}},
        {"gaps stay gaps",
         {"Laerm-1.wav", "Laerm-2.wav", "Laerm-4.wav"},
         0,
         {"Laerm-5.wav", "Laerm-6.wav"}},
        {"other names do not count",
         {"Laerm-x.wav", "Laerm-7.txt", "Other-9.wav", "Laerm-.wav", "Laerm-1234567890.wav"},
         0,
         {"Laerm-1.wav"}},
        {"the record knows a higher one", {"Laerm-24.wav"}, 30, {"Laerm-31.wav"}},
        {"the directory knows a higher one", {"Laerm-24.wav"}, 3, {"Laerm-25.wav"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDirectory own;
        for (const std::string &file : row.files)
            std::ofstream(file) << "x";
        Rig rig;
        rig.startUp();
        ContinueNumberingAfter(rig.state, row.highestRecorded);
        for (const std::string &expected : row.started) {
            StartRecording(rig.core);
            EXPECT_EQ(rig.state.RecordFile, expected);
            StopRecording(rig.core); // the fake recorder writes no file
        }
    }
}

TEST_F(Recording, AFileAddedMeanwhileMovesTheNumberOn) {
    StartRecording(rig.core);
    EXPECT_EQ(rig.state.RecordFile, "Laerm-1.wav");
    StopRecording(rig.core);
    touch("Laerm-40.wav"); // another copy of the program, in the same directory
    StartRecording(rig.core);
    EXPECT_EQ(rig.state.RecordFile, "Laerm-41.wav");
    EXPECT_EQ(rig.state.FileNumber, 42);
}

// The recorder saved under another name than the one chosen at the start
// (another program took it meanwhile): title, play and numbering follow.
TEST_F(Recording, StopFollowsTheNameTheRecordingWasSavedUnder) {
    const struct {
        const char *name;
        std::string savedAs, refusal;
        std::string file;
        int nextNumber;
    } rows[] = {
        {"saved under the next number", "Laerm-3.wav", "", "Laerm-3.wav", 4},
        {"saved under its own name", "Laerm-1.wav", "", "Laerm-1.wav", 2},
        {"saved under another kind of name", "Laerm-1-1.wav", "", "Laerm-1-1.wav", 2},
        {"save refused", "", "cannot write file", "Laerm-1.wav", 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDirectory own;
        Rig fresh;
        fresh.startUp();
        StartRecording(fresh.core);
        fresh.media.savedAs = row.savedAs;
        fresh.media.answer = row.refusal;
        StopRecording(fresh.core);
        EXPECT_EQ(fresh.state.RecordFile, row.file);
        EXPECT_EQ(fresh.form.title, "Schallwarte  " + row.file);
        EXPECT_EQ(fresh.state.FileNumber, row.nextNumber);
        fresh.journal.clear();
        PlayRecording(fresh.core);
        EXPECT_EQ(fresh.journal, CallLog{"play " + row.file + " 0"});
    }
}

TEST_F(Recording, AStopBeforeAnyStartSavesTestWav) {
    StopRecording(rig.core);
    EXPECT_EQ(rig.journal, (CallLog{"stop capture", "save capture Test.wav", "close capture"}));
    rig.journal.clear();
    PlayRecording(rig.core);
    EXPECT_EQ(rig.journal, CallLog{"play Test.wav 0"});
}

TEST_F(Recording, ShutDownSavesARecordingInProgress) {
    using Op = void (*)(Core &);
    const struct {
        const char *name;
        std::vector<Op> before;
        CallLog sent;
    } rows[] = {
        {"recording",
         {StartRecording},
         {"stop capture", "save capture Laerm-1.wav", "close capture", "CLOSECOM"}},
        {"paused",
         {StartRecording, TogglePause},
         {"stop capture", "save capture Laerm-1.wav", "close capture", "CLOSECOM"}},
        {"stopped", {StartRecording, StopRecording}, {"CLOSECOM"}},
        {"played", {StartRecording, StopRecording, PlayRecording}, {"CLOSECOM"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Rig fresh;
        fresh.startUp();
        for (Op op : row.before)
            op(fresh.core);
        fresh.journal.clear();
        ShutDown(fresh.core);
        EXPECT_EQ(fresh.journal, row.sent);
    }
}

// Released while it stays loud: the count stands at 5, and without this no
// start came until it passed 4 on the way down.
TEST_F(Recording, ReleasedWhileLoudTheHeldRecordingStarts) {
    const struct {
        int count;
        bool starts;
    } rows[] = {{5, true}, {4, true}, {3, false}, {0, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.count);
        Rig fresh;
        fresh.startUp();
        fresh.state.RecordingHeld = true;
        fresh.state.TriggerCount = row.count;
        fresh.journal.clear();
        ReleaseRecordings(fresh.core);
        EXPECT_FALSE(fresh.state.RecordingHeld);
        EXPECT_EQ(fresh.state.Recorder != RecorderState::Idle, row.starts);
        EXPECT_EQ(fresh.form.title, row.starts ? "Schallwarte  Laerm-1.wav" : "Schallwarte");
    }
}

TEST_F(Recording, NoRecordingStartsWhileHeldNeitherByHandNorByTheTrigger) {
    rig.state.RecordingHeld = true;
    StartRecording(rig.core);
    for (int tick = 0; tick < 4; ++tick) {
        rig.serial.readings.push_back(214);
        PollMeter(rig.core);
        UpdateTrigger(rig.core);
    }
    for (const std::string &call : rig.journal)
        EXPECT_EQ(call.find("capture"), std::string::npos) << call;
    EXPECT_EQ(rig.form.title, "Schallwarte");
    EXPECT_EQ(rig.state.Recorder, RecorderState::Idle);

    rig.state.RecordingHeld = false; // room again: the next start is as ever
    StartRecording(rig.core);
    EXPECT_EQ(rig.form.title, "Schallwarte  Laerm-1.wav");
}
