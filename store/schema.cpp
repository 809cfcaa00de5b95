#include "schema.h"

#include <algorithm>
#include <iterator>

#include <sqlite3.h>

#include "chain.h"
#include "ownership.h"

namespace store {
namespace {

// Times are ms since the Unix epoch, UTC. A reading keeps its level as the
// meter gave it; the key (t, run) keeps the table in time order for range
// queries, as it does `seconds`.
constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS runs (
    id INTEGER PRIMARY KEY,
    started INTEGER NOT NULL,
    ended INTEGER,
    port TEXT,
    host TEXT,
    pid INTEGER,
    meter TEXT,
    line TEXT,
    calibration REAL,
    calibration_source TEXT,
    calibration_reference REAL
);
CREATE TABLE IF NOT EXISTS readings (
    t INTEGER NOT NULL,
    run INTEGER NOT NULL,
    raw INTEGER,
    level REAL,
    flags TEXT,
    PRIMARY KEY (t, run)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS seconds (
    t INTEGER NOT NULL,
    run INTEGER NOT NULL,
    laeq REAL,
    lceq REAL,
    lzeq REAL,
    lafmax REAL,
    lafmin REAL,
    lasmax REAL,
    lcpeak REAL,
    lzpeak REAL,
    bands TEXT,
    PRIMARY KEY (t, run)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS recordings (
    id INTEGER PRIMARY KEY,
    file TEXT NOT NULL,
    started INTEGER NOT NULL,
    ended INTEGER NOT NULL,
    trigger TEXT NOT NULL CHECK (trigger IN ('auto', 'manual')),
    threshold INTEGER,
    lmax REAL,
    laeq REAL,
    sha256 TEXT,
    paused_ms INTEGER NOT NULL DEFAULT 0,
    run INTEGER,
    readings INTEGER,
    lafmax REAL,
    lcpeak REAL,
    -- the speech check: NULL where it was off; audio says whether the file was kept
    speech INTEGER CHECK (speech IN (0, 1)),
    speech_share REAL CHECK (speech_share BETWEEN 0 AND 1),
    audio TEXT NOT NULL DEFAULT 'kept' CHECK (audio IN ('kept', 'withheld'))
);
CREATE INDEX IF NOT EXISTS recordings_started ON recordings (started);
CREATE TABLE IF NOT EXISTS pauses (
    recording INTEGER NOT NULL REFERENCES recordings (id),
    started INTEGER NOT NULL,
    ended INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS notes (
    t INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS notes_t ON notes (t);
CREATE TABLE IF NOT EXISTS events (
    t INTEGER NOT NULL,
    run INTEGER,
    kind TEXT NOT NULL,
    detail TEXT
);
CREATE INDEX IF NOT EXISTS events_t ON events (t);
)sql";

// From version 1: the readings' generated level becomes a stored one with
// the same value (a generated column cannot be altered, so the table is
// copied), every old reading is the serial meter's 'A'; the other tables
// gain columns, which stay NULL for the old rows.
constexpr const char *kUpgradeFrom1 = R"sql(
CREATE TABLE readings_v2 (
    t INTEGER NOT NULL,
    run INTEGER NOT NULL,
    raw INTEGER,
    level REAL,
    flags TEXT,
    PRIMARY KEY (t, run)
) WITHOUT ROWID;
INSERT INTO readings_v2 (t, run, raw, level, flags)
    SELECT t, run, raw, level, 'A' FROM readings ORDER BY t, run;
DROP TABLE readings;
ALTER TABLE readings_v2 RENAME TO readings;
ALTER TABLE runs ADD COLUMN meter TEXT;
ALTER TABLE runs ADD COLUMN line TEXT;
ALTER TABLE runs ADD COLUMN calibration REAL;
ALTER TABLE runs ADD COLUMN calibration_source TEXT;
ALTER TABLE runs ADD COLUMN calibration_reference REAL;
ALTER TABLE recordings ADD COLUMN lafmax REAL;
ALTER TABLE recordings ADD COLUMN lcpeak REAL;
ALTER TABLE recordings ADD COLUMN speech INTEGER CHECK (speech IN (0, 1));
ALTER TABLE recordings ADD COLUMN speech_share REAL CHECK (speech_share BETWEEN 0 AND 1);
ALTER TABLE recordings ADD COLUMN audio TEXT NOT NULL DEFAULT 'kept'
    CHECK (audio IN ('kept', 'withheld'));
)sql";

sqlite3 *Open(const std::string &path, int flags, std::string &error) {
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

} // namespace

bool Execute(sqlite3 *db, const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

int UserVersion(sqlite3 *db) {
    sqlite3_stmt *statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

bool CreateSchema(sqlite3 *db, std::string &error, int upTo) {
    if (!Execute(db, "BEGIN IMMEDIATE", error))
        return false;
    const int version = UserVersion(db);
    // Version 0 is a new (or foreign, empty) file: the tables are made anew.
    // Each step takes the previous version's tables to the next.
    bool done = version >= upTo ||
                ((version != 1 || Execute(db, kUpgradeFrom1, error)) &&
                 (version >= 2 || Execute(db, kSchema, error)) &&
                 (upTo < 3 || AddEvidenceTables(db, version, error)) &&
                 Execute(db, ("PRAGMA user_version = " + std::to_string(upTo)).c_str(), error));
    if (done && Execute(db, "COMMIT", error))
        return true;
    std::string ignored;
    Execute(db, "ROLLBACK", ignored);
    return false;
}

sqlite3 *OpenForWriting(const std::string &path, std::string &error) {
    return OpenForWriting(path, error, nullptr, nullptr);
}

sqlite3 *OpenForWriting(const std::string &path, std::string &error, int (*busy)(void *, int),
                        void *context) {
    sqlite3 *db = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
    if (!db)
        return nullptr;
    if (busy)
        sqlite3_busy_handler(db, busy, context);
    // NORMAL in WAL mode: a commit survives the program's crash; the last
    // commits may be lost only if the machine loses power.
    if (sqlite3_db_readonly(db, "main") == 1)
        error = "the database is read-only";
    else if (OursToWrite(db, error) && Execute(db, "PRAGMA journal_mode = WAL", error) &&
             Execute(db, "PRAGMA synchronous = NORMAL", error) && CreateSchema(db, error))
        return db;
    sqlite3_close_v2(db);
    return nullptr;
}

sqlite3 *OpenForReading(const std::string &path, std::string &error) {
    return Open(path, SQLITE_OPEN_READONLY, error);
}

} // namespace store
