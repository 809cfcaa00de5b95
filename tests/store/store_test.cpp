// The Store against a real database file: what it writes, two programs in
// one directory, and a database that cannot be written for a while.
#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "audio_length.h"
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
    std::vector<store::Store::Said> kinds; // of each line said
    std::vector<std::pair<std::string, std::string>> described;

    store::Store::Say say() {
        return [this](const std::string &line, store::Store::Said kind) {
            std::lock_guard lock(mutex);
            said.push_back(line);
            kinds.push_back(kind);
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

// A saved recording the input delivered no audio for keeps its row, and an
// event says its file is silence.
TEST(Store, ASilentRecordingKeepsItsRowAndSaysSo) {
    ScratchDirectory dir;
    Witness witness;
    {
        store::Store record(dir.path(), {1000, "host", 42}, witness.describe(), witness.say());
        record.RecordingStarted(3000, "Laerm-1.wav", Trigger::Automatic, 80);
        RecordingSummary silent = Summary(true);
        silent.silent = true;
        record.RecordingEnded(silent);
    }
    EXPECT_EQ(Query(dir.database(), "SELECT file FROM recordings"), (Rows{{"Laerm-1.wav"}}));
    EXPECT_EQ(Query(dir.database(), "SELECT detail FROM events WHERE t = 5000"),
              (Rows{{"Laerm-1.wav: the input delivered no audio (the file is silence)"}}));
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
    // The metrics count the first by its kind, never by its words.
    std::lock_guard lock(witness.mutex);
    EXPECT_EQ(witness.kinds, (std::vector{store::Store::Said::NotKept, store::Store::Said::Other}));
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
        store::Store record(dir.path(), run, {}, [](const std::string &, store::Store::Said) {});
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

// The file at the path taken away while the store writes into it: noticed
// within 2 s, said once, and the record goes on in a new file at the path
// once the path is free; what stands there meanwhile is never written.
TEST(Store, ADatabaseDeletedOrReplacedWhileInUseIsNoticedAndMadeAnew) {
    namespace fs = std::filesystem;
    const struct {
        const char *name;
        std::function<void(const ScratchDirectory &)> damage;
        bool blocks; // something stands at the path until the test frees it
    } cases[] = {
        {"deleted",
         [](const ScratchDirectory &dir) {
             for (const char *suffix : {"", "-wal", "-shm"})
                 fs::remove(dir.database() + suffix);
         },
         false},
        {"directory made anew",
         [](const ScratchDirectory &dir) {
             fs::rename(dir.path(), dir.path() + ".old");
             fs::create_directory(dir.path());
             fs::remove_all(dir.path() + ".old");
         },
         false},
        {"replaced by a directory",
         [](const ScratchDirectory &dir) {
             fs::remove(dir.database());
             fs::create_directory(dir.database());
         },
         true},
        {"replaced by a file of another kind",
         [](const ScratchDirectory &dir) {
             fs::remove(dir.database());
             std::ofstream(dir.database()) << "not a database, and it stays so";
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        Witness witness;
        {
            store::Store record(dir.path(), {1000, "host", 42}, {}, witness.say());
            record.PortOpened(1000, "COM1:19200,N,8,1", true);
            for (int i = 0; i < 10; ++i)
                record.ReadingTaken(1000 + i, SerialMeter::ReadingOf(100));
            ASSERT_TRUE(WaitFor(
                [&] {
                    return Query(dir.database(), "SELECT count(*) FROM readings") == Rows{{"10"}};
                },
                3s));
            c.damage(dir);
            std::string standing;
            if (c.blocks && fs::is_regular_file(dir.database()))
                std::getline(std::ifstream(dir.database()), standing);
            for (int i = 0; i < 10; ++i)
                record.ReadingTaken(2000 + i, SerialMeter::ReadingOf(102));
            const auto damaged = std::chrono::steady_clock::now();
            auto told = [&] {
                std::lock_guard lock(witness.mutex);
                for (size_t i = 0; i < witness.said.size(); ++i)
                    if (witness.said[i].find("deleted or replaced") != std::string::npos)
                        return witness.kinds[i] == store::Store::Said::Replaced;
                return false;
            };
            ASSERT_TRUE(WaitFor(told, 3s));
            EXPECT_LT(std::chrono::steady_clock::now() - damaged, 2s);
            EXPECT_TRUE(record.Replaced());
            if (c.blocks) {
                ASSERT_TRUE(WaitFor([&] { return !record.Keeping(); }, 3s));
                std::this_thread::sleep_for(1500ms); // retries meanwhile
                if (fs::is_regular_file(dir.database())) {
                    std::string now;
                    std::getline(std::ifstream(dir.database()), now);
                    EXPECT_EQ(now, standing);
                    EXPECT_FALSE(fs::exists(dir.database() + "-wal"));
                } else {
                    EXPECT_TRUE(fs::is_empty(dir.database()));
                }
                fs::remove_all(dir.database());
                ASSERT_TRUE(WaitFor([&] { return record.Keeping(); }, 3s));
            }
            for (int i = 10; i < 20; ++i)
                record.ReadingTaken(2000 + i, SerialMeter::ReadingOf(102));
        }
        EXPECT_EQ(Query(dir.database(), "SELECT count(*), min(t), max(t) FROM readings "
                                        "WHERE t >= 2000"),
                  (Rows{{"20", "2000", "2019"}}));
        EXPECT_EQ(Query(dir.database(), "SELECT port, ended IS NOT NULL FROM runs"),
                  (Rows{{"COM1:19200,N,8,1", "1"}}));
        const Rows events = Query(dir.database(), "SELECT detail FROM events WHERE kind = 'store' "
                                                  "AND detail LIKE '%deleted or replaced%'");
        EXPECT_EQ(events.size(), 1u);
        int told = 0;
        for (const auto &line : witness.lines())
            told += line.find("deleted or replaced") != std::string::npos;
        EXPECT_EQ(told, 1);
    }
}

namespace {
// A 16-bit mono 8 kHz WAV file whose header claims `claimedMs` and which
// holds `heldMs` of samples (a header written ahead of a full disk).
void WriteWav(const std::string &path, int64_t claimedMs, int64_t heldMs) {
    auto le32 = [](std::ofstream &out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.put(char(v >> (8 * i)));
    };
    auto le16 = [](std::ofstream &out, uint16_t v) { out.put(char(v)), out.put(char(v >> 8)); };
    std::ofstream out(path, std::ios::binary);
    const uint32_t claimed = uint32_t(claimedMs * 16), held = uint32_t(heldMs * 16);
    out.write("RIFF", 4), le32(out, 36 + claimed), out.write("WAVEfmt ", 8), le32(out, 16);
    le16(out, 1), le16(out, 1), le32(out, 8000), le32(out, 16000), le16(out, 2), le16(out, 16);
    out.write("data", 4), le32(out, claimed);
    out << std::string(held, '\0');
}
} // namespace

TEST(AudioLength, OfTheFileItselfNotOfItsHeader) {
    ScratchDirectory dir;
    const std::string path = dir.path() + "/Laerm-1.wav";
    WriteWav(path, 7000, 7000);
    EXPECT_EQ(store::AudioMs(path), 7000);
    WriteWav(path, 7000, 2250);
    EXPECT_EQ(store::AudioMs(path), 2250);
    std::ofstream(path) << "abc";
    EXPECT_EQ(store::AudioMs(path), std::nullopt);
    EXPECT_EQ(store::AudioMs(dir.path() + "/missing.wav"), std::nullopt);
}

// A recording of 2.5 s (3000 to 6500 less a second's pause) whose file holds
// less than that, by more than a tick each end, says so in the record and in a line.
TEST(Store, AFileThatEndedEarlySaysSo) {
    const struct {
        int64_t heldMs;
        bool early;
    } cases[] = {{2500, false}, {1600, false}, {1000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.heldMs);
        ScratchDirectory dir;
        WriteWav(dir.path() + "/Laerm-1.wav", 2500, c.heldMs);
        Witness witness;
        RecordingSummary s = Summary(true);
        s.ended = 6500;
        {
            store::Store record(dir.path(), {1000, "host", 42}, witness.describe(), witness.say());
            record.RecordingEnded(s);
        }
        const Rows early = Query(dir.database(), "SELECT t, detail FROM events WHERE detail LIKE "
                                                 "'%ended early%'");
        const auto lines = witness.lines();
        if (!c.early) {
            EXPECT_TRUE(early.empty());
            EXPECT_TRUE(lines.empty());
            continue;
        }
        EXPECT_EQ(early, (Rows{{"6500", "Laerm-1.wav holds 1.0 s of audio of the 2.5 s recorded: "
                                        "the file ended early (disk full or its size limit)"}}));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("holds 1.0 s of audio of the 2.5 s"), std::string::npos);
    }
}

namespace {
std::string Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void RunSql(const std::string &database, const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}
} // namespace

// A database that is not ours to write: the store says so, keeps the values
// in memory, and the file stays byte for byte as it was.
TEST(Store, ARecordNotOursIsNeverChanged) {
    const std::string newer = "PRAGMA user_version = " + std::to_string(store::kSchemaVersion + 1);
    const struct {
        const char *name;
        std::string sql;
        std::string trouble;
    } cases[] = {
        {"a newer version",
         "CREATE TABLE readings (t INTEGER, run INTEGER, raw INTEGER, level REAL);" + newer,
         "is a record of version " + std::to_string(store::kSchemaVersion + 1) +
             ", newer than this program's version " + std::to_string(store::kSchemaVersion)},
        {"another program's", "CREATE TABLE things (x); INSERT INTO things VALUES (1);",
         "is a database of another program"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        RunSql(dir.database(), c.sql.c_str());
        const std::string before = Bytes(dir.database());
        Witness witness;
        {
            store::Store record(dir.path(), {1000, "host", 42}, {}, witness.say());
            record.ReadingTaken(1000, SerialMeter::ReadingOf(100));
            ASSERT_TRUE(WaitFor([&] { return !record.Keeping(); }, 3s));
            EXPECT_NE(record.Trouble().find(c.trouble), std::string::npos) << record.Trouble();
            record.Close(2000, 100ms);
        }
        EXPECT_EQ(Bytes(dir.database()), before);
        EXPECT_FALSE(std::filesystem::exists(dir.database() + "-wal"));
        const auto lines = witness.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find(c.trouble), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("polling and recording go on"), std::string::npos) << lines[0];
    }
}

TEST(Store, AReadingThatCannotBeInsertedIsAFaultNotADrop) {
    ScratchDirectory dir;
    std::string error;
    sqlite3 *db = store::OpenForWriting(dir.database(), error);
    ASSERT_NE(db, nullptr) << error;
    sqlite3_close(db);
    // A readings table with a column this program does not fill.
    RunSql(dir.database(), "DROP TABLE readings; CREATE TABLE readings (t INTEGER NOT NULL, run "
                           "INTEGER NOT NULL, raw INTEGER, level REAL, flags TEXT, extra INTEGER "
                           "NOT NULL, PRIMARY KEY (t, run)) WITHOUT ROWID;");
    Witness witness;
    store::Store record(dir.path(), {1000, "host", 42}, {}, witness.say());
    record.ReadingTaken(1000, SerialMeter::ReadingOf(100));
    ASSERT_TRUE(WaitFor([&] { return !record.Keeping(); }, 3s));
    EXPECT_NE(record.Trouble().find("NOT NULL constraint failed: readings.extra"),
              std::string::npos)
        << record.Trouble();
    record.Close(2000, 100ms);
}
