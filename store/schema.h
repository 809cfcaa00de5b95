// The evidence record's tables, in one place: the program, its subcommands
// and the tests create and read the database through this.
#pragma once

#include <string>

struct sqlite3;

namespace store {

// PRAGMA user_version of a database with these tables. Versions 1 (readings
// as the serial meter's byte) and 2 (no chain) are upgraded in place by
// CreateSchema and read as they are by the read-only commands.
inline constexpr int kSchemaVersion = 3;

// The file beside the recordings.
inline constexpr const char *kDatabaseName = "schallwarte.db";

// Runs sql (one or more statements); false with SQLite's message in error.
bool Execute(sqlite3 *db, const char *sql, std::string &error);

// PRAGMA user_version, -1 when it cannot be read.
int UserVersion(sqlite3 *db);

// Creates whatever is missing (tables, indexes), upgrades a version 1
// database, and sets user_version, in one transaction; a database made by
// this version or a later one is left as it is. Returns false with error filled when the database
// cannot be written.
// upTo stops at an earlier version (2: for tests of the upgrade).
bool CreateSchema(sqlite3 *db, std::string &error, int upTo = kSchemaVersion);

// Opens (creating if needed) the database at path for writing: WAL, a
// busy timeout of 5 s, the schema in place. Returns null with error filled.
sqlite3 *OpenForWriting(const std::string &path, std::string &error);
// The same with a busy handler of the caller's (sqlite3_busy_handler) in
// place of the 5 s timeout, from the first statement on.
sqlite3 *OpenForWriting(const std::string &path, std::string &error, int (*busy)(void *, int),
                        void *context);

// Opens an existing database read-only; null with error filled.
sqlite3 *OpenForReading(const std::string &path, std::string &error);

} // namespace store
