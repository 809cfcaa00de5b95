// The session's tick policy and busy guard, with fakes at every seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fakes.h"
#include "session.h"

namespace {
constexpr uint64_t kMb = 1024 * 1024;
constexpr int16_t kQuiet = 150; // 50 dB(A)
constexpr int16_t kLoud = 230;  // 90 dB(A), over the threshold of 80

// A form whose message box can run something inside its own loop, as the
// window's does with whatever falls due while it is open.
class BoxForm : public FakeForm {
  public:
    using FakeForm::FakeForm;
    std::function<void()> whileOpen;
    void ShowMessage(const std::string &text) override {
        FakeForm::ShowMessage(text);
        if (whileOpen)
            whileOpen();
    }
};

// A meter that answers as told: a level, or none with a reason.
class ScriptedMeter : public Meter {
  public:
    bool opens = true;
    std::optional<double> level = 50;
    std::string problem;
    int opened = 0;

    std::string Kind() const override { return "scripted"; }
    bool Open(const std::string &) override {
        ++opened;
        return opens;
    }
    void Close() override {}
    std::string Line() const override { return "scripted"; }
    Reading Poll() override { return {level, -1}; }
    std::string Problem() const override { return level ? std::string() : problem; }
};

struct Heard : SessionEvents {
    std::vector<std::string> events;
    std::vector<std::string> operations;
    void SpaceLow(uint64_t freeBytes, uint64_t minFreeBytes) override {
        events.push_back("low " + std::to_string(freeBytes / kMb) + " of " +
                         std::to_string(minFreeBytes / kMb));
    }
    void SpaceBack(uint64_t freeBytes) override {
        events.push_back("back " + std::to_string(freeBytes / kMb));
    }
    void MeterProblem(const std::string &problem) override {
        events.push_back("problem " + problem);
    }
    void OperationRan(const char *name, const Monitor &, std::chrono::microseconds) override {
        operations.push_back(name);
    }
};

// A session on the serial meter, started up, with the disk guarded at 10 MB.
struct SessionRig {
    CallLog journal;
    BoxForm form{journal};
    FakeSerial serial{journal};
    FakeMedia media{journal};
    SerialMeter meter{serial};
    FakeClock clock;
    FakeRecord record;
    FakeTicker ticker;
    FakeDisk disk;
    Heard heard;
    Session session{form, media, meter, clock, record, ticker};

    SessionRig() {
        session.GuardSpace(disk, 10);
        session.Watch(heard);
        session.Start();
        journal.clear();
    }
    void Ticks(int n, int16_t raw) {
        for (int i = 0; i < n; ++i) {
            serial.readings.push_back(raw);
            session.Tick();
            clock.now += 500;
        }
    }
    bool Sent(const std::string &call) const {
        return std::find(journal.begin(), journal.end(), call) != journal.end();
    }
    int Count(const std::string &call) const {
        return int(std::count(journal.begin(), journal.end(), call));
    }
    bool StartEnabled() const { return form.enabled[0]; }
};
} // namespace

TEST(SessionTick, AnOverdueTickIsDroppedAfterAnyOperation) {
    const struct {
        const char *name;
        bool overdue;
        std::function<void(SessionRig &)> act;
        int restarts;
    } rows[] = {
        {"a tick on time", false, [](SessionRig &r) { r.Ticks(1, kQuiet); }, 0},
        {"a tick that took too long", true, [](SessionRig &r) { r.Ticks(1, kQuiet); }, 1},
        {"a playback that held the thread", true,
         [](SessionRig &r) { r.session.Run(PlayRecording); }, 1},
        {"a click while another operation runs", true,
         [](SessionRig &r) {
             r.form.whileOpen = [&r] { r.session.Run(StartRecording); };
             r.serial.openResult = 0;
             r.session.Run(OpenPort);
         },
         1}, // after the outer operation only; the inner one did not run
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDirectory here;
        SessionRig rig;
        rig.ticker.restarts = 0;
        rig.ticker.overdue = row.overdue;
        row.act(rig);
        EXPECT_EQ(rig.ticker.restarts, row.restarts);
    }
}

TEST(SessionTick, ALostMeterIsOpenedAgainAsThePolicySays) {
    const struct {
        const char *name;
        int reopenEvery;
        bool opens;
        std::optional<double> level;
        int ticks;
        int opens_expected; // Open calls after the one at start-up
    } rows[] = {
        {"open failed: again every 10th tick", 10, false, std::nullopt, 25, 2},
        {"silent meter: again once 4 polls went unanswered", 10, true, std::nullopt, 20, 2},
        {"answering meter: left alone", 10, true, 62.5, 30, 0},
        {"window's policy: only by hand", 0, false, std::nullopt, 30, 0},
        {"lost, but the 10th tick not come yet", 10, true, std::nullopt, 9, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        CallLog journal;
        BoxForm form{journal};
        FakeMedia media{journal};
        ScriptedMeter meter;
        meter.opens = row.opens;
        meter.level = row.level;
        FakeClock clock;
        FakeRecord record;
        FakeTicker ticker;
        Session session{form, media, meter, clock, record, ticker, {row.reopenEvery}};
        session.Start();
        for (int i = 0; i < row.ticks; ++i)
            session.Tick();
        EXPECT_EQ(meter.opened - 1, row.opens_expected);
        EXPECT_EQ(int(record.ports.size()), 1 + row.opens_expected);
    }
}

TEST(SessionTick, AMeterProblemIsToldOncePerChange) {
    CallLog journal;
    BoxForm form{journal};
    FakeMedia media{journal};
    ScriptedMeter meter;
    FakeClock clock;
    FakeRecord record;
    FakeTicker ticker;
    Heard heard;
    Session session{form, media, meter, clock, record, ticker};
    session.Watch(heard);
    session.Start();
    const struct {
        std::optional<double> level;
        const char *problem;
    } ticks[] = {{50, ""},
                 {std::nullopt, "no answer on scripted"},
                 {std::nullopt, "no answer on scripted"},
                 {std::nullopt, "another family's frames"},
                 {51, ""},
                 {52, ""}};
    for (const auto &tick : ticks) {
        meter.level = tick.level;
        meter.problem = tick.problem;
        session.Tick();
    }
    EXPECT_EQ(heard.events,
              (std::vector<std::string>{"problem no answer on scripted",
                                        "problem another family's frames", "problem "}));
}

TEST(SessionSpace, RecordingsAreHeldWhileTheDiskIsLowAndReleasedWithRoom) {
    const struct {
        const char *name;
        bool recording;  // a recording runs when the disk goes low
        bool loudAtBack; // the trigger stands at a start when room comes back
        uint64_t backMb; // free at the last look
        bool released;
        bool startsAgain; // a recording starts by itself at the release
    } rows[] = {
        {"a running recording is saved", true, false, 12, true, false},
        {"idle: nothing to save", false, false, 12, true, false},
        {"still loud at the release: it starts", true, true, 12, true, true},
        {"back above the minimum but within 10 %: still held", true, true, 10, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDirectory here;
        SessionRig rig;
        if (row.recording)
            rig.session.Run(StartRecording);
        rig.disk.free = 9 * kMb;
        rig.Ticks(1, row.loudAtBack ? kLoud : kQuiet);
        EXPECT_TRUE(rig.session.State().RecordingHeld);
        EXPECT_EQ(rig.Sent("save capture Laerm-1.wav"), row.recording);
        EXPECT_EQ(rig.session.State().Recorder, RecorderState::Idle);
        EXPECT_FALSE(rig.StartEnabled()) << "a start that would do nothing is not offered";

        // Neither a click nor the trigger starts one while held.
        rig.journal.clear();
        rig.session.Run(StartRecording);
        rig.Ticks(4, row.loudAtBack ? kLoud : kQuiet);
        EXPECT_FALSE(rig.Sent("record capture"));

        rig.disk.free = row.backMb * kMb;
        rig.Ticks(1, row.loudAtBack ? kLoud : kQuiet);
        EXPECT_EQ(!rig.session.State().RecordingHeld, row.released);
        EXPECT_EQ(rig.StartEnabled(), row.released && !row.startsAgain);
        EXPECT_EQ(rig.Sent("record capture"), row.startsAgain);
        std::vector<std::string> told = {"low 9 of 10"};
        if (row.released)
            told.push_back("back " + std::to_string(row.backMb));
        EXPECT_EQ(rig.heard.events, told);
    }
}

TEST(SessionSpace, ADiskThatCannotBeToldChangesNothing) {
    ScratchDirectory here;
    SessionRig rig;
    rig.disk.free = 9 * kMb;
    rig.Ticks(1, kQuiet);
    rig.disk.free = std::nullopt; // statvfs failed: keep what we knew
    rig.Ticks(3, kQuiet);
    EXPECT_TRUE(rig.session.State().RecordingHeld);
    EXPECT_EQ(rig.heard.events, (std::vector<std::string>{"low 9 of 10"}));
}

// What comes while an operation runs (inside its message box) does not run
// inside it: a click and a tick are dropped, a hold's stop and a shut-down
// wait until it has ended.
TEST(SessionGuard, AnOperationWhileAnotherRuns) {
    const struct {
        const char *name;
        std::function<bool(SessionRig &)> inside; // whether it ran at once
        std::vector<std::string> operations;      // in the order they ran
        bool savedAfter;                          // the recording was saved by the end
    } rows[] = {
        {"a click",
         [](SessionRig &r) { return r.session.Run(StopRecording); },
         {"OpenPort"},
         false},
        {"a tick",
         [](SessionRig &r) {
             r.session.Tick();
             return r.Count("READBYTE") > 0;
         },
         {"OpenPort"},
         false},
        {"a hold",
         [](SessionRig &r) {
             r.session.HoldRecordings(true);
             return r.Sent("stop capture");
         },
         {"OpenPort", "StopRecording"},
         true},
        {"the disk going low at a tick",
         [](SessionRig &r) {
             r.disk.free = 1 * kMb;
             r.session.Tick();
             return r.Sent("stop capture");
         },
         {"OpenPort", "StopRecording"},
         true},
        {"a hold and its release",
         [](SessionRig &r) {
             r.session.HoldRecordings(true);
             r.session.HoldRecordings(false);
             return r.Sent("stop capture");
         },
         {"OpenPort"},
         false},
        {"the shut-down", [](SessionRig &r) { return r.session.End(); }, {"OpenPort"}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDirectory here;
        SessionRig rig;
        rig.session.Run(StartRecording);
        rig.heard.operations.clear();
        rig.journal.clear();
        bool ranAtOnce = true;
        rig.form.whileOpen = [&] {
            EXPECT_TRUE(rig.session.Busy());
            ranAtOnce = row.inside(rig);
        };
        rig.serial.openResult = 0; // "Schnittstelle nicht verfügbar"
        EXPECT_TRUE(rig.session.Run(OpenPort));
        EXPECT_FALSE(ranAtOnce);
        EXPECT_EQ(rig.heard.operations, row.operations);
        EXPECT_EQ(rig.Sent("save capture Laerm-1.wav"), row.savedAfter);
        EXPECT_FALSE(rig.session.Busy());
        EXPECT_FALSE(rig.session.Ended());
    }
}

TEST(SessionGuard, NothingRunsAfterTheShutDown) {
    ScratchDirectory here;
    SessionRig rig;
    rig.session.Run(StartRecording);
    EXPECT_TRUE(rig.session.End());
    EXPECT_TRUE(rig.Sent("save capture Laerm-1.wav")) << "a running recording is saved";
    EXPECT_EQ(rig.heard.operations.back(), "ShutDown");
    rig.journal.clear();
    EXPECT_FALSE(rig.session.Run(StartRecording));
    rig.Ticks(2, kLoud);
    EXPECT_TRUE(rig.journal.empty());
    EXPECT_TRUE(rig.session.End()) << "once only";
    EXPECT_EQ(std::count(rig.heard.operations.begin(), rig.heard.operations.end(), "ShutDown"), 1);
}
