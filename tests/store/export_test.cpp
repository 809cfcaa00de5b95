// CSV from a database written by hand, read back line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>

#include "export.h"
#include "store_fixture.h"

namespace {

constexpr int64_t kT0 = 1798622100500; // 2026-12-30T10:15:00.500+01:00

class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        std::string error;
        db = store::OpenForWriting(dir.database(), error);
        ASSERT_NE(db, nullptr) << error;
        const std::string t0 = std::to_string(kT0);
        const std::string sql =
            "INSERT INTO runs (id, started) VALUES (1, " + t0 +
            ");"
            "INSERT INTO readings (t, run, raw, level, flags) VALUES (" +
            t0 + ", 1, 214, 82, 'A'), (" + t0 + " + 500, 1, -1, -25.5, 'A'), (" + t0 +
            " + 1000, 1, 211, 80.5, 'A');"
            "INSERT INTO recordings (id, file, started, ended, trigger, threshold, lmax, laeq, "
            "sha256, paused_ms, run, readings) VALUES (1, 'Laerm-1.wav', " +
            t0 + ", " + t0 +
            " + 1000, 'auto', 80, 82.5, 81.25, 'ab12', 0, 1, 2), (2, 'Laerm-2.wav', " + t0 +
            " + 5000, " + t0 +
            " + 6000, 'manual', 80, NULL, NULL, NULL, 0, 1, 0);"
            "INSERT INTO notes (t, text) VALUES (" +
            t0 + ", 'Bohrer, laut'), (" + t0 + " + 1, 'sagt \"genug\"'), (" + t0 +
            " + 2, 'zwei' || char(10) || 'Zeilen');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
    }
    void TearDown() override {
        sqlite3_close(db);
        unsetenv("TZ");
        tzset();
    }

    std::string csv(store::Table table, std::optional<int64_t> from = {},
                    std::optional<int64_t> to = {}) {
        std::ostringstream out;
        std::string error;
        EXPECT_TRUE(store::ExportCsv(db, table, from, to, out, error)) << error;
        return out.str();
    }

    ScratchDirectory dir;
    sqlite3 *db = nullptr;
};

} // namespace

TEST_F(Export, ReadingsWithLocalTimes) {
    EXPECT_EQ(csv(store::Table::Readings), "time,raw,level,run\n"
                                           "2026-12-30T10:15:00.500+01:00,214,82,1\n"
                                           "2026-12-30T10:15:01.000+01:00,-1,-25.5,1\n"
                                           "2026-12-30T10:15:01.500+01:00,211,80.5,1\n");
}

TEST_F(Export, RecordingsWithEmptyFieldsForWhatIsUnknown) {
    EXPECT_EQ(csv(store::Table::Recordings),
              "id,file,started,ended,trigger,threshold,lmax,laeq,sha256,paused_ms,readings,run\n"
              "1,Laerm-1.wav,2026-12-30T10:15:00.500+01:00,2026-12-30T10:15:01.500+01:00,auto,"
              "80,82.5,81.25,ab12,0,2,1\n"
              "2,Laerm-2.wav,2026-12-30T10:15:05.500+01:00,2026-12-30T10:15:06.500+01:00,manual,"
              "80,,,,0,0,1\n");
}

TEST_F(Export, NotesQuotedWhereTheyNeedIt) {
    EXPECT_EQ(csv(store::Table::Notes),
              "time,text,kind,room,effect,witness,recording\n"
              "2026-12-30T10:15:00.500+01:00,\"Bohrer, laut\",,,,,\n"
              "2026-12-30T10:15:00.501+01:00,\"sagt \"\"genug\"\"\",,,,,\n"
              "2026-12-30T10:15:00.502+01:00,\"zwei\nZeilen\",,,,,\n");
}

// A text a spreadsheet would run as a formula begins with ' in the CSV
// (the OWASP guidance on CSV injection); a number's sign stays as it is.
TEST_F(Export, MarksThatLookLikeFormulasAreTextInASpreadsheet) {
    const std::string sql = "DELETE FROM notes; INSERT INTO notes (t, text, kind, room, witness) "
                            "VALUES (" +
                            std::to_string(kT0) +
                            ", '=HYPERLINK(\"x\")', '+Bass', "
                            "'-Keller', '@Frau K.'), (" +
                            std::to_string(kT0 + 1) + ", 'normal', 'Musik', NULL, NULL)";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(csv(store::Table::Notes), "time,text,kind,room,effect,witness,recording\n"
                                        "2026-12-30T10:15:00.500+01:00,\"'=HYPERLINK(\"\"x\"\")\","
                                        "'+Bass,'-Keller,,'@Frau K.,\n"
                                        "2026-12-30T10:15:00.501+01:00,normal,Musik,,,,\n");
    EXPECT_NE(csv(store::Table::Readings).find(",-1,-25.5,"), std::string::npos);
}

TEST_F(Export, FromIncludesToExcludes) {
    const struct {
        const char *name;
        store::Table table;
        std::optional<int64_t> from, to;
        size_t lines; // after the header
    } rows[] = {
        {"readings from the second", store::Table::Readings, kT0 + 500, {}, 2},
        {"readings before the second", store::Table::Readings, {}, kT0 + 500, 1},
        {"readings in between", store::Table::Readings, kT0 + 1, kT0 + 1000, 1},
        {"a recording overlapping the start", store::Table::Recordings, kT0 + 999, kT0 + 5000, 1},
        {"a recording overlapping the end", store::Table::Recordings, kT0 + 5999, {}, 1},
        {"both recordings", store::Table::Recordings, kT0, kT0 + 5001, 2},
        {"no recording", store::Table::Recordings, kT0 + 1001, kT0 + 5000, 0},
        {"one note", store::Table::Notes, kT0 + 1, kT0 + 2, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = csv(row.table, row.from, row.to);
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')) - 1, row.lines);
    }
}

TEST(ExportTables, ByName) {
    EXPECT_EQ(store::TableNamed("readings"), store::Table::Readings);
    EXPECT_EQ(store::TableNamed("recordings"), store::Table::Recordings);
    EXPECT_EQ(store::TableNamed("notes"), store::Table::Notes);
    EXPECT_FALSE(store::TableNamed("Readings").has_value());
    EXPECT_FALSE(store::TableNamed("").has_value());
}

namespace {
// A stream whose first write of a row (after the header) waits for the
// program, which meanwhile writes as an `export | less` left unread would.
class StalledReader : public std::streambuf {
  public:
    explicit StalledReader(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile)) {}
    size_t lines = 0;

  protected:
    int overflow(int c) override {
        Stall();
        lines += c == '\n';
        return c;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override {
        Stall();
        lines += size_t(std::count(s, s + n, '\n'));
        return n;
    }

  private:
    void Stall() {
        if (lines > 0 && meanwhile_)
            std::exchange(meanwhile_, nullptr)();
    }
    std::function<void()> meanwhile_;
};
} // namespace

// The export reads in chunks and holds no snapshot while its output waits:
// the writer's checkpoints keep the write-ahead log at its usual size
// (SQLite's automatic checkpoint, 1000 pages of 4 KiB) instead of growing
// with everything written meanwhile.
TEST_F(Export, AReaderThatStopsReadingDoesNotLetTheLogGrow) {
    constexpr int kRows = 25000;
    ASSERT_EQ(sqlite3_exec(db,
                           ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                            "i < " +
                            std::to_string(kRows) +
                            ") INSERT INTO readings (t, run, raw, level) SELECT " +
                            std::to_string(kT0 + 10000) + " + i * 500, 1, 100, 25 FROM n")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3 *reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(dir.database().c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    StalledReader stalled([&] {
        // Some 16 MB in 64 commits, as the program would write them over time.
        for (int commit = 0; commit < 64; ++commit)
            ASSERT_EQ(sqlite3_exec(db,
                                   ("INSERT INTO notes (t, text) SELECT " + std::to_string(commit) +
                                    ", hex(randomblob(2000)) FROM (WITH RECURSIVE n(i) AS "
                                    "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 64) "
                                    "SELECT i FROM n)")
                                       .c_str(),
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK)
                << sqlite3_errmsg(db);
    });
    std::ostream out(&stalled);
    std::string error;
    EXPECT_TRUE(store::ExportCsv(reader, store::Table::Readings, {}, {}, out, error)) << error;
    sqlite3_close(reader);
    EXPECT_EQ(stalled.lines, size_t(kRows + 3 + 1)); // the rows, the fixture's three, the header
    const auto wal = std::filesystem::file_size(dir.database() + "-wal");
    std::printf("write-ahead log after 16 MB written beside a stalled export: %.1f MB\n",
                double(wal) / 1e6);
    EXPECT_LT(wal, 8'000'000u);
}
