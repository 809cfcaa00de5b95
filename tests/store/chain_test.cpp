// The chain on a real database file: the upgrade to it from versions 1 and
// 2 keeps every row and marks where the chain begins; the Store's links
// follow each other across commits and hold when verified.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <sqlite3.h>

#include "chain.h"
#include "store.h"
#include "store_fixture.h"

namespace {

const std::string kV1Fixture = SCHALLWARTE_SOURCE_DIR "/tests/store/fixtures/v1.db";

// A version 2 file with one run, two readings, a note and an event.
void MakeVersion2(const std::string &path) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string error;
    ASSERT_TRUE(store::CreateSchema(db, error, 2)) << error;
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO runs (started, ended, meter) VALUES (1000, 9000, 'serial');"
                           "INSERT INTO readings VALUES (1500, 1, 150, 50, 'A'), "
                           "(2000, 1, 152, 51, 'A');"
                           "INSERT INTO notes VALUES (1600, 'laut');"
                           "INSERT INTO events VALUES (1100, 1, 'port', 'COM1 opened');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
}

std::string Dump(const std::string &path) {
    std::string all;
    for (const char *sql :
         {"SELECT id, started, ended FROM runs", "SELECT t, run, raw, level FROM readings",
          "SELECT t, text FROM notes", "SELECT * FROM events",
          "SELECT id, file, started, sha256 FROM recordings"})
        for (const auto &row : Query(path, sql))
            for (const auto &value : row)
                all += value + "|";
    return all;
}

store::ChainCheck Verify(const std::string &path) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    auto check = store::VerifyChain(db, std::nullopt, std::nullopt);
    sqlite3_close(db);
    return check;
}

} // namespace

class Upgrade : public testing::TestWithParam<int> {};

TEST_P(Upgrade, KeepsEveryRowAndTheChainBeginsAfterThem) {
    ScratchDirectory dir;
    const int from = GetParam();
    if (from == 1)
        std::filesystem::copy_file(kV1Fixture, dir.database());
    else
        MakeVersion2(dir.database());
    const std::string before = Dump(dir.database());
    const auto oldRuns = Query(dir.database(), "SELECT max(id) FROM runs")[0][0];
    std::string error;
    sqlite3 *db = store::OpenForWriting(dir.database(), error);
    ASSERT_NE(db, nullptr) << error;
    sqlite3_close(db);

    EXPECT_EQ(Query(dir.database(), "PRAGMA user_version"), (Rows{{"3"}}));
    EXPECT_EQ(Dump(dir.database()), before);
    const auto zero = Query(dir.database(), "SELECT seq, covers FROM chain WHERE run = 0");
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_NE(zero[0][1].find("begins at version " + std::to_string(from)), std::string::npos);
    EXPECT_NE(zero[0][1].find("runs <= " + oldRuns), std::string::npos) << zero[0][1];

    // A run after the upgrade is chained; the old ones are named as not chained.
    {
        store::Store record(dir.path(), {5000000, "host", 1});
        Reading reading;
        reading.raw = 160;
        reading.level = 55.0;
        record.ReadingTaken(5000000, reading);
        record.ThresholdChanged(5000100, 75);
        record.Close(5000200);
    }
    const store::ChainCheck check = Verify(dir.database());
    EXPECT_TRUE(check.chained);
    EXPECT_EQ(check.faults, std::vector<std::string>{});
    EXPECT_EQ(check.endings, std::vector<std::string>{});
    EXPECT_EQ(check.unchainedRuns, std::stoll(oldRuns));
    EXPECT_EQ(check.runs, 1);
}

INSTANTIATE_TEST_SUITE_P(FromVersion, Upgrade, testing::Values(1, 2));

// A link comes with a run's first commit, each synced one and its last, and
// covers the rows of the commits since the one before; each names the
// previous one's hash. Three commits a second apart, then the end: two links,
// the second covering the two later commits' readings and the run's end.
TEST(Chain, LinksFollowEachOtherAcrossCommits) {
    ScratchDirectory dir;
    {
        store::Store record(dir.path(), {1000, "host", 1});
        for (int i = 0; i < 3; ++i) {
            Reading reading;
            reading.raw = int16_t(150 + i);
            reading.level = 50.0 + i;
            record.ReadingTaken(1000 + 500 * i, reading);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        record.Close(3000);
    }
    const Rows links = Query(dir.database(), "SELECT seq, hex(hash), covers, sets FROM chain "
                                             "WHERE run = 1 ORDER BY seq");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0][0], "1");
    EXPECT_EQ(links[1][0], "2");
    EXPECT_NE(links[0][2].find("runs 1+0 1 "), std::string::npos) << links[0][2];
    EXPECT_NE(links[0][2].find("readings 1000+0 1 "), std::string::npos) << links[0][2];
    EXPECT_NE(links[1][2].find("readings 1500+500 2 "), std::string::npos) << links[1][2];
    EXPECT_NE(links[1][3].find("|ended=i3000"), std::string::npos) << links[1][3];
    const store::ChainCheck check = Verify(dir.database());
    EXPECT_EQ(check.faults, std::vector<std::string>{});
    EXPECT_EQ(check.endings, std::vector<std::string>{});
    EXPECT_EQ(check.rows, 4); // the run and three readings
    EXPECT_EQ(check.links, 2);
}

// A monitor killed between synced commits leaves the rows of its last
// commits after its last link: named with the crash, not as inserted, as
// long as they are no later than those commits could be; a row later than
// that, or one between two links, is inserted. A running monitor's are not
// linked yet, and no fault.
TEST(Chain, TheUnsyncedCommitsAfterTheLastLinkAreACrashsTail) {
    const struct {
        const char *name;
        std::vector<int64_t> added; // readings inserted afterwards, by hand
        bool running;
        size_t faults;
        bool tailNamed;
    } cases[] = {
        {"killed", {}, false, 0, true},
        {"still running", {}, true, 0, false},
        {"a reading added after the tail's time", {1'000'000 + 60'000}, false, 1, true},
        {"a reading added between two links", {1'000'250}, false, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory dir;
        std::string error;
        sqlite3 *db = store::OpenForWriting(dir.database(), error);
        ASSERT_NE(db, nullptr) << error;
        {
            store::ChainWriter chain(db);
            auto commit = [&](const std::vector<int64_t> &times, bool link, int64_t at) {
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                chain.Begin();
                if (times.empty())
                    sqlite3_exec(db,
                                 "INSERT INTO runs (started, host, pid) VALUES (1000000, 'h', 1)",
                                 nullptr, nullptr, nullptr);
                for (int64_t t : times) {
                    const std::string sql = "INSERT INTO readings (t, run, raw, level, flags) "
                                            "VALUES (" +
                                            std::to_string(t) + ", 1, 150, 50, 'A')";
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
                    chain.Reading(t);
                }
                if (link) {
                    ASSERT_TRUE(chain.Seal(1, at, error)) << error;
                }
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                if (!link)
                    chain.Committed();
            };
            commit({}, true, 1'000'000);
            commit({1'000'000, 1'000'500}, true, 1'001'000);
            // Two commits after the last link, then the kill.
            commit({1'001'000, 1'001'500}, false, 0);
            commit({1'002'000, 1'002'500}, false, 0);
        }
        for (int64_t t : c.added)
            sqlite3_exec(db,
                         ("INSERT INTO readings (t, run, raw, level, flags) VALUES (" +
                          std::to_string(t) + ", 1, 150, 50, 'A')")
                             .c_str(),
                         nullptr, nullptr, nullptr);
        const store::ChainCheck check = store::VerifyChain(
            db, std::nullopt, std::nullopt, c.running ? std::set<int64_t>{1} : std::set<int64_t>{});
        sqlite3_close(db);
        EXPECT_EQ(check.faults.size(), c.faults) << testing::PrintToString(check.faults);
        for (const std::string &fault : check.faults)
            EXPECT_NE(fault.find("inserted"), std::string::npos) << fault;
        if (c.running) {
            EXPECT_EQ(check.endings, std::vector<std::string>{});
            EXPECT_EQ(check.unlinkedRows, 4);
            continue;
        }
        ASSERT_EQ(check.endings.size(), 1u);
        EXPECT_NE(check.endings[0].find("stopped without closing"), std::string::npos);
        EXPECT_EQ(check.endings[0].find("4 rows of readings came after that link") !=
                      std::string::npos,
                  c.tailNamed)
            << check.endings[0];
    }
}

// The wall clock stepped back by an hour while the monitor ran (behind the
// store's clock seam): one `clock` event; the readings after the step go to
// a run that follows the first, none merged with or sorted among the earlier
// ones; the record still verifies, the first run ended at its last reading.
TEST(Clock, AStepBackIsRecordedOnceAndReadingsStayApart) {
    ScratchDirectory dir;
    std::atomic<int64_t> wall{1'798'622'100'000};
    const auto began = std::chrono::steady_clock::now();
    auto steadyMs = [began] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - began)
                           .count());
    };
    const int64_t base = wall.load();
    std::vector<int64_t> fed;
    {
        store::RunInfo info{base, "host", 1};
        info.clockSynced = true;
        info.clockErrorMs = 12.5;
        store::Store record(dir.path(), info, {}, {}, [](const store::Store::Published &) {},
                            {[&] { return wall.load() + steadyMs(); }, steadyMs});
        auto feed = [&](int ticks) {
            for (int i = 0; i < ticks; ++i) {
                const int64_t t = wall.load() + steadyMs();
                Reading reading;
                reading.raw = 150;
                reading.level = 50.0;
                record.ReadingTaken(t, reading);
                fed.push_back(t);
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        };
        feed(10);
        wall -= 3'600'000;
        feed(10);
        record.Close(wall.load() + steadyMs());
    }
    const std::string db = dir.database();
    const Rows events = Query(db, "SELECT detail FROM events WHERE kind = 'clock'");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0].substr(0, 35), "the wall clock stepped by -3600.0 s");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM readings"), (Rows{{std::to_string(fed.size())}}));
    const Rows runs = Query(db, "SELECT id, follows, clock_synced, clock_error_ms, ended IS NOT "
                                "NULL FROM runs ORDER BY id");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"1", "NULL", "1", "12.5", "1"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{"2", "1", "1", "12.5", "1"}));
    // Each run's readings in the order they were taken.
    for (const char *run : {"1", "2"}) {
        const Rows times =
            Query(db, std::string("SELECT t FROM readings WHERE run = ") + run + " ORDER BY t");
        for (size_t i = 1; i < times.size(); ++i)
            EXPECT_LT(std::stoll(times[i - 1][0]), std::stoll(times[i][0]));
    }
    EXPECT_EQ(Query(db, "SELECT max(t) FROM readings WHERE run = 1"),
              Query(db, "SELECT ended FROM runs WHERE id = 1"));
    const store::ChainCheck check = Verify(db);
    EXPECT_EQ(check.faults, std::vector<std::string>{});
    EXPECT_EQ(check.endings, std::vector<std::string>{});
    EXPECT_EQ(check.runs, 2);
}
