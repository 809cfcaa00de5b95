// The record as CSV for a spreadsheet: a header line, then one line per row,
// times as ISO 8601 local time with offset.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

struct sqlite3;

namespace store {

enum class Table { Readings, Recordings, Notes, Seconds };

// The table of that name, or nothing.
std::optional<Table> TableNamed(const std::string &name);

// Rows from `from` (included) to `to` (excluded), by their time; a recording
// belongs to every range it overlaps. A version 1 record has no seconds:
// their export is the header alone. Returns false with error filled when
// the database cannot be read.
bool ExportCsv(sqlite3 *db, Table table, std::optional<int64_t> from, std::optional<int64_t> to,
               std::ostream &out, std::string &error);

} // namespace store
