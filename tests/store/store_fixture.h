// A scratch directory with a database in it, and queries to read it back.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "schema.h"

class ScratchDirectory {
  public:
    ScratchDirectory() {
        char pattern[] = "/tmp/schallwarte-store-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(dir_); }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    std::string path() const { return dir_.string(); }
    std::string database() const { return (dir_ / store::kDatabaseName).string(); }

  private:
    std::filesystem::path dir_;
};

using Rows = std::vector<std::vector<std::string>>;

// Every row of a query, each value as text ("NULL" for null).
inline Rows Query(const std::string &database, const std::string &sql) {
    sqlite3 *db = nullptr;
    Rows rows;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return {{"cannot open"}};
    }
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        rows.push_back({std::string("error: ") + sqlite3_errmsg(db)});
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const unsigned char *text = sqlite3_column_text(statement, i);
            row.push_back(text ? reinterpret_cast<const char *>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}
