// The Store against a real database file: what it writes, two programs in
// one directory, and a database that cannot be written for a while.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "serial_meter.h"
#include <sqlite3.h>

#include "sha256.h"
#include "store.h"
#include "store_fixture.h"

using namespace std::chrono_literals;

namespace {

// What the store said and what it asked to be written into files.
struct Witness {
    std::mutex mutex;
    std::vector<std::string> said;
    std::vector<std::pair<std::string, std::string>> described;

    store::Store::Say say() {
        return [this](const std::string &line) {
            std::lock_guard lock(mutex);
            said.push_back(line);
        };
    }
    store::Store::Describe describe() {
        return [this](const std::string &path, const std::string &text) {
            std::lock_guard lock(mutex);
            described.emplace_back(path, text);
            return true;
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return said;
    }
};

template <typename Condition> bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

RecordingSummary Summary(bool saved) {
    RecordingSummary s;
    s.file = "Laerm-1.wav";
    s.started = 3000;
    s.ended = 5000;
    s.trigger = Trigger::Automatic;
    s.threshold = 80;
    s.lmax = 84.5;
    s.laeq = 82.125;
    s.readings = 3;
    s.pausedMs = 1000;
    s.saved = saved;
    return s;
}

constexpr const char *kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

} // namespace

TEST(Store, KeepsWhatTheJournalReceives) {
    ScratchDirectory dir;
    std::ofstream(dir.path() + "/Laerm-1.wav") << "abc";
    Witness witness;
    {
        store::Store record(dir.path(), {1000, "host", 42}, witness.describe(), witness.say());
        record.PortOpened(1100, "COM1:19200,N,8,1", true);
        record.ReadingTaken(1500, SerialMeter::ReadingOf(214));
        record.ReadingTaken(2000, SerialMeter::ReadingOf(-1));
        record.ReadingTaken(2500, SerialMeter::ReadingOf(100));
        record.ThresholdChanged(2600, 85);
        record.RecordingStarted(3000, "Laerm-1.wav", Trigger::Automatic, 80);
        record.RecordingPaused(3500);
        record.RecordingResumed(4500);
        record.RecordingEnded(Summary(true));
        record.Close(6000);
    }
    const std::string db = dir.database();
    EXPECT_EQ(Query(db, "SELECT id, started, ended, port, host, pid FROM runs"),
              (Rows{{"1", "1000", "6000", "COM1:19200,N,8,1", "host", "42"}}));
    EXPECT_EQ(Query(db, "SELECT t, run, raw, level FROM readings"),
              (Rows{{"1500", "1", "214", "82.0"},
                    {"2000", "1", "-1", "-25.5"},
                    {"2500", "1", "100", "25.0"}}));
    EXPECT_EQ(Query(db, "SELECT file, started, ended, trigger, threshold, lmax, laeq, sha256, "
                        "paused_ms, run, readings FROM recordings"),
              (Rows{{"Laerm-1.wav", "3000", "5000", "auto", "80", "84.5", "82.125", kAbcSha256,
                     "1000", "1", "3"}}));
    EXPECT_EQ(Query(db, "SELECT recording, started, ended FROM pauses"),
              (Rows{{"1", "3500", "4500"}}));
    EXPECT_EQ(Query(db, "SELECT t, run, kind, detail FROM events ORDER BY t"),
              (Rows{{"1100", "1", "port", "COM1:19200,N,8,1 opened"},
                    {"2600", "1", "threshold", "85 dB(A)"},
                    {"3000", "1", "recording", "Laerm-1.wav started (auto, threshold 80 dB(A))"},
                    {"3500", "1", "recording", "paused"},
                    {"4500", "1", "recording", "resumed"}}));
    ASSERT_EQ(witness.described.size(), 1u);
    EXPECT_EQ(witness.described[0].first, dir.path() + "/Laerm-1.wav");
    EXPECT_EQ(witness.described[0].second,
              "Ausloeser: auto; Schwelle: 80 dB(A); LAmax: 84.5 dB(A); LAeq: 82.1 dB(A)");
    EXPECT_TRUE(witness.lines().empty());
}

TEST(Store, ARecordingNotSavedLeavesAnEventAndNoRow) {
    ScratchDirectory dir;
    Witness witness;
    {
        store::Store record(dir.path(), {1000, "host", 42}, witness.describe(), witness.say());
        record.RecordingStarted(3000, "Laerm-1.wav", Trigger::Manual, 80);
        record.RecordingPaused(3500); // and stopped while paused
        record.RecordingEnded(Summary(false));
    }
    EXPECT_EQ(Query(dir.database(), "SELECT count(*) FROM recordings"), (Rows{{"0"}}));
    EXPECT_EQ(Query(dir.database(), "SELECT detail FROM events WHERE t = 5000"),
              (Rows{{"Laerm-1.wav not saved"}}));
    EXPECT_TRUE(witness.described.empty());
}

TEST(Store, APauseStillOpenAtTheStopEndsWithTheRecording) {
    ScratchDirectory dir;
    {
        store::Store record(dir.path(), {1000, "host", 42});
        record.RecordingStarted(3000, "Laerm-1.wav", Trigger::Manual, 80);
        record.RecordingPaused(4000);
        record.RecordingEnded(Summary(true)); // the file is missing: no hash
    }
    EXPECT_EQ(Query(dir.database(), "SELECT started, ended FROM pauses"), (Rows{{"4000", "5000"}}));
    EXPECT_EQ(Query(dir.database(), "SELECT sha256 FROM recordings"), (Rows{{"NULL"}}));
}

TEST(Store, TwoProgramsInOneDirectoryKeepEveryRow) {
    ScratchDirectory dir;
    constexpr int kReadings = 300;
    auto program = [&](int pid) {
        store::Store record(dir.path(), {1000, "host", pid});
        for (int i = 0; i < kReadings; ++i) {
            record.ReadingTaken(10000 + i * 10, SerialMeter::ReadingOf(int16_t(100 + pid)));
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread first(program, 1), second(program, 2);
    first.join();
    second.join();
    EXPECT_EQ(Query(dir.database(),
                    "SELECT pid, count(*), min(raw), max(raw) FROM readings "
                    "JOIN runs ON runs.id = readings.run GROUP BY pid ORDER BY pid"),
              (Rows{{"1", "300", "101", "101"}, {"2", "300", "102", "102"}}));
}

TEST(Store, WhatCannotBeWrittenWaitsAndTheGapIsRecorded) {
    ScratchDirectory dir;
    Witness witness;
    // A directory where the database should be: no process, root or not, can open it.
    std::filesystem::create_directory(dir.database());
    {
        store::Store record(dir.path(), {1000, "host", 42}, {}, witness.say());
        for (int i = 0; i < 5; ++i)
            record.ReadingTaken(1000 + i, SerialMeter::ReadingOf(100));
        ASSERT_TRUE(WaitFor([&] { return !record.Keeping(); }, 3s));
        EXPECT_FALSE(record.Trouble().empty());
        std::filesystem::remove(dir.database());
        for (int i = 5; i < 10; ++i)
            record.ReadingTaken(1000 + i, SerialMeter::ReadingOf(100));
        ASSERT_TRUE(WaitFor([&] { return record.Keeping(); }, 3s));
        EXPECT_TRUE(record.Trouble().empty());
    }
    EXPECT_EQ(Query(dir.database(), "SELECT count(*), min(t), max(t) FROM readings"),
              (Rows{{"10", "1000", "1009"}}));
    const Rows gap = Query(dir.database(), "SELECT detail FROM events WHERE kind = 'store'");
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_NE(gap[0][0].find("not kept from "), std::string::npos) << gap[0][0];
    const auto lines = witness.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("not being kept"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("kept in schallwarte.db again"), std::string::npos) << lines[1];
}

TEST(Store, BeyondADayOfReadingsHeldTheOldestGo) {
    ScratchDirectory dir;
    Witness witness;
    std::filesystem::create_directory(dir.database());
    constexpr int kExtra = 7;
    {
        store::Store record(dir.path(), {1000, "host", 42}, {}, witness.say());
        record.ThresholdChanged(1, 90);
        ASSERT_TRUE(WaitFor([&] { return !record.Keeping(); }, 3s));
        for (int64_t t = 0; t < int64_t(store::kMaxHeldReadings) + kExtra; ++t)
            record.ReadingTaken(1000 + t, SerialMeter::ReadingOf(100));
        std::this_thread::sleep_for(1500ms); // the writer takes them in
        std::filesystem::remove(dir.database());
        ASSERT_TRUE(WaitFor([&] { return record.Keeping(); }, 10s));
    }
    EXPECT_EQ(Query(dir.database(), "SELECT count(*), min(t) FROM readings"),
              (Rows{{std::to_string(store::kMaxHeldReadings), std::to_string(1000 + kExtra)}}));
    EXPECT_EQ(Query(dir.database(), "SELECT count(*) FROM events WHERE kind = 'threshold'"),
              (Rows{{"1"}}));
    const Rows gap = Query(dir.database(), "SELECT detail FROM events WHERE kind = 'store'");
    ASSERT_EQ(gap.size(), 1u);
    EXPECT_NE(gap[0][0].find("; 7 readings dropped"), std::string::npos) << gap[0][0];
}

TEST(Store, CloseGivesUpOnADatabaseThatStaysBroken) {
    ScratchDirectory dir;
    Witness witness;
    std::filesystem::create_directory(dir.database());
    const auto began = std::chrono::steady_clock::now();
    {
        store::Store record(dir.path(), {1000, "host", 42}, {}, witness.say());
        record.ReadingTaken(1000, SerialMeter::ReadingOf(100));
        record.Close(2000, 1500ms);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    const auto lines = witness.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("could not be written"), std::string::npos) << lines.back();
}

TEST(Schema, HasTheDocumentedTablesAndVersion) {
    ScratchDirectory dir;
    std::string error;
    for (int i = 0; i < 2; ++i) { // a second open finds it in place
        sqlite3 *db = store::OpenForWriting(dir.database(), error);
        ASSERT_NE(db, nullptr) << error;
        sqlite3_close(db);
    }
    EXPECT_EQ(Query(dir.database(), "PRAGMA user_version"),
              (Rows{{std::to_string(store::kSchemaVersion)}}));
    EXPECT_EQ(Query(dir.database(), "PRAGMA journal_mode"), (Rows{{"wal"}}));
    const struct {
        const char *table;
        std::vector<std::string> columns;
    } tables[] = {
        {"runs",
         {"id", "started", "ended", "port", "host", "pid", "meter", "line", "calibration",
          "calibration_source", "calibration_reference", "clock_synced", "clock_error_ms",
          "follows"}},
        {"readings", {"t", "run", "raw", "level", "flags"}},
        {"seconds",
         {"t", "run", "laeq", "lceq", "lzeq", "lafmax", "lafmin", "lasmax", "lcpeak", "lzpeak",
          "bands"}},
        {"recordings",
         {"id", "file", "started", "ended", "trigger", "threshold", "lmax", "laeq", "sha256",
          "paused_ms", "run", "readings", "lafmax", "lcpeak", "speech", "speech_share", "audio"}},
        {"pauses", {"recording", "started", "ended"}},
        {"notes", {"t", "text", "kind", "room", "effect", "witness", "recording"}},
        {"events", {"t", "run", "kind", "detail"}},
        {"chain", {"run", "seq", "t", "covers", "sets", "hash"}},
        {"calibrations",
         {"id", "t", "kind", "input", "reference", "measured", "old_offset", "new_offset",
          "deviation"}},
    };
    for (const auto &table : tables) {
        SCOPED_TRACE(table.table);
        Rows expected;
        for (const auto &column : table.columns)
            expected.push_back({column});
        EXPECT_EQ(Query(dir.database(),
                        std::string("SELECT name FROM pragma_table_xinfo('") + table.table + "')"),
                  expected);
    }
}

// Another meter's readings as it gave them, and the microphone's seconds
// with the peaks a recording takes from them, whichever comes first.
TEST(Store, KeepsAMicrophonesReadingsAndSeconds) {
    ScratchDirectory dir;
    std::ofstream(dir.path() + "/Laerm-1.wav") << "abc";
    store::RunInfo run{1000, "host", 42};
    run.meter = "microphone";
    run.calibration = 100.25;
    run.calibrationSource = store::CalibrationSource::Calibrate;
    run.calibrationReference = 94;
    {
        store::Store record(dir.path(), run, {}, [](const std::string &) {});
        record.PortOpened(1100, "microphone: default", true);
        Reading level;
        level.level = 131.27;
        level.time = TimeWeighting::Leq;
        record.ReadingTaken(1500, level);
        record.ReadingTaken(2000, Reading{});
        SecondFigures second;
        second.t = 1000;
        second.audio = true;
        second.laeq = 60.04, second.lceq = 62, second.lzeq = 63, second.lafmax = 70.5;
        second.lafmin = 50, second.lasmax = 65, second.lcpeak = 88.25, second.lzpeak = 89;
        for (size_t i = 0; i < second.bands.size(); ++i)
            second.bands[i] = 10 + i + 0.04;
        second.bands[0] = -std::numeric_limits<double>::infinity();
        record.SecondMeasured(second);
        record.SecondMeasured(SecondFigures{2000, false});
        RecordingSummary summary = Summary(true);
        summary.started = 1200;
        summary.ended = 3100;
        record.RecordingEnded(summary);
        // Late: the recording's peaks rise with it.
        second.t = 3000, second.lafmax = 75, second.lcpeak = 80;
        record.SecondMeasured(second);
        second.t = 4000, second.lafmax = 99, second.lcpeak = 99; // after the recording
        record.SecondMeasured(second);
        record.Close(6000);
    }
    const std::string db = dir.database();
    EXPECT_EQ(Query(db, "SELECT meter, line, port, calibration, calibration_source, "
                        "calibration_reference FROM runs"),
              (Rows{{"microphone", "microphone: default", "microphone: default", "100.25",
                     "calibrate", "94.0"}}));
    EXPECT_EQ(Query(db, "SELECT t, raw, level, flags FROM readings"),
              (Rows{{"1500", "NULL", "131.27", "A"}, {"2000", "NULL", "NULL", "NULL"}}));
    const Rows seconds = Query(db, "SELECT t, laeq, lafmax, lcpeak, bands FROM seconds");
    ASSERT_EQ(seconds.size(), 4u);
    EXPECT_EQ(seconds[0][0], "1000");
    EXPECT_EQ(seconds[0][1], "60.04");
    EXPECT_EQ(seconds[0][4].substr(0, 17), "[null,11.0,12.0,1");
    EXPECT_EQ(seconds[0][4].substr(seconds[0][4].size() - 6), ",39.0]");
    EXPECT_EQ(Query(db, "SELECT json_array_length(bands) FROM seconds WHERE t = 1000"),
              (Rows{{"30"}}));
    EXPECT_EQ(seconds[1], (std::vector<std::string>{"2000", "NULL", "NULL", "NULL", "NULL"}));
    EXPECT_EQ(Query(db, "SELECT lafmax, lcpeak FROM recordings"), (Rows{{"75.0", "88.25"}}));
}

// A record written before the speech check gets its columns in place, its
// rows as they were: not checked, audio kept.
TEST(Schema, UpgradesAVersion1Record) {
    ScratchDirectory dir;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.database().c_str(), &db), SQLITE_OK);
        const char *v1 = R"sql(
CREATE TABLE runs (id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER, port TEXT,
    host TEXT, pid INTEGER);
CREATE TABLE readings (t INTEGER NOT NULL, run INTEGER NOT NULL, raw INTEGER NOT NULL,
    level REAL GENERATED ALWAYS AS ((raw - 50) / 2.0) VIRTUAL, PRIMARY KEY (t, run)) WITHOUT ROWID;
CREATE TABLE recordings (id INTEGER PRIMARY KEY, file TEXT NOT NULL, started INTEGER NOT NULL,
    ended INTEGER NOT NULL, trigger TEXT NOT NULL CHECK (trigger IN ('auto', 'manual')),
    threshold INTEGER, lmax REAL, laeq REAL, sha256 TEXT, paused_ms INTEGER NOT NULL DEFAULT 0,
    run INTEGER, readings INTEGER);
CREATE TABLE pauses (recording INTEGER NOT NULL REFERENCES recordings (id),
    started INTEGER NOT NULL, ended INTEGER NOT NULL);
CREATE TABLE notes (t INTEGER NOT NULL, text TEXT NOT NULL);
CREATE TABLE events (t INTEGER NOT NULL, run INTEGER, kind TEXT NOT NULL, detail TEXT);
INSERT INTO recordings (file, started, ended, trigger) VALUES ('Laerm-1.wav', 1, 2, 'auto');
PRAGMA user_version = 1;
)sql";
        ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    std::string error;
    sqlite3 *db = store::OpenForWriting(dir.database(), error);
    ASSERT_NE(db, nullptr) << error;
    sqlite3_close(db);
    EXPECT_EQ(Query(dir.database(), "PRAGMA user_version"),
              (Rows{{std::to_string(store::kSchemaVersion)}}));
    EXPECT_EQ(Query(dir.database(), "SELECT file, speech, speech_share, audio FROM recordings"),
              (Rows{{"Laerm-1.wav", "NULL", "NULL", "kept"}}));
}

// Withheld audio goes with its mark once the row is committed; a flagged
// recording keeps its file; one not checked says so with NULL.
TEST(Store, WithheldAudioGoesOnceItsRowIsIn) {
    ScratchDirectory dir;
    for (const char *name : {"Laerm-1.wav", ".Laerm-1.wav.withhold", "Laerm-2.wav", "Laerm-3.wav"})
        std::ofstream(dir.path() + "/" + name) << "abc";
    {
        store::Store record(dir.path(), {1000, "host", 42});
        RecordingSummary withheld = Summary(true), flagged = Summary(true),
                         unchecked = Summary(true);
        withheld.speech = 1;
        withheld.speechShare = 0.75;
        withheld.withheld = true;
        flagged.file = "Laerm-2.wav";
        flagged.speech = 1;
        flagged.speechShare = 1;
        unchecked.file = "Laerm-3.wav";
        record.RecordingEnded(withheld);
        record.RecordingEnded(flagged);
        record.RecordingEnded(unchecked);
        record.Close(6000);
    }
    EXPECT_EQ(Query(dir.database(),
                    "SELECT file, speech, speech_share, audio, sha256 FROM recordings ORDER BY id"),
              (Rows{{"Laerm-1.wav", "1", "0.75", "withheld", kAbcSha256},
                    {"Laerm-2.wav", "1", "1.0", "kept", kAbcSha256},
                    {"Laerm-3.wav", "NULL", "NULL", "kept", kAbcSha256}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Laerm-1.wav"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/.Laerm-1.wav.withhold"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/Laerm-2.wav"));
    EXPECT_EQ(Query(dir.database(), "SELECT detail FROM events WHERE kind = 'recording'"),
              (Rows{{"Laerm-1.wav: audio withheld (speech)"}}));
}

TEST(Sha256, OfAFileAndOfNone) {
    ScratchDirectory dir;
    std::ofstream(dir.path() + "/abc") << "abc";
    std::ofstream(dir.path() + "/empty");
    EXPECT_EQ(store::FileSha256(dir.path() + "/abc"), kAbcSha256);
    EXPECT_EQ(store::FileSha256(dir.path() + "/empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(store::FileSha256(dir.path() + "/missing"), "");
}
