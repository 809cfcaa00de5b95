#include "ownership.h"

#include <sqlite3.h>

#include "schema.h"

namespace store {
namespace {

// The first column of the first row of sql; -1 when it cannot be read.
int Number(sqlite3 *db, const char *sql, std::string &error) {
    sqlite3_stmt *statement = nullptr;
    int value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    else
        error = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    return value;
}

} // namespace

bool OursToWrite(sqlite3 *db, std::string &error) {
    const int version = Number(db, "PRAGMA user_version", error);
    if (version < 0)
        return false;
    if (version > kSchemaVersion) {
        error = std::string(kDatabaseName) + " is a record of version " + std::to_string(version) +
                ", newer than this program's version " + std::to_string(kSchemaVersion) +
                "; it is left as it is";
        return false;
    }
    if (version > 0)
        return true;
    // Version 0: a file just made, or another program's database.
    const int tables = Number(db, "SELECT count(*) FROM sqlite_master", error);
    if (tables < 0)
        return false;
    if (tables > 0) {
        error = std::string(kDatabaseName) +
                " is a database of another program (it has tables but no record version); it is "
                "left as it is";
        return false;
    }
    return true;
}

} // namespace store
