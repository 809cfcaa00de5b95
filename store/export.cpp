#include "export.h"

#include <charconv>
#include <limits>

#include <sqlite3.h>

#include "schema.h"
#include "time_text.h"

namespace store {
namespace {

enum class Column { Time, Integer, Number, Text };

struct Layout {
    const char *header;
    const char *query; // two parameters: from and to
    Column columns[12];
    int count;
};

// marks: the notes have their kind, room, effect, witness (version 3 on).
const Layout &LayoutOf(Table table, bool marks) {
    static const Layout kReadings{
        "time,raw,level,run",
        "SELECT t, raw, level, run FROM readings WHERE t >= ?1 AND t < ?2 ORDER BY t, run",
        {Column::Time, Column::Integer, Column::Number, Column::Integer},
        4};
    static const Layout kRecordings{
        "id,file,started,ended,trigger,threshold,lmax,laeq,sha256,paused_ms,readings,run",
        "SELECT id, file, started, ended, trigger, threshold, lmax, laeq, sha256, paused_ms, "
        "readings, run FROM recordings WHERE ended >= ?1 AND started < ?2 ORDER BY started, id",
        {Column::Integer, Column::Text, Column::Time, Column::Time, Column::Text, Column::Integer,
         Column::Number, Column::Number, Column::Text, Column::Integer, Column::Integer,
         Column::Integer},
        12};
    static const Layout kSeconds{
        "time,run,laeq,lceq,lzeq,lafmax,lafmin,lasmax,lcpeak,lzpeak,bands",
        "SELECT t, run, laeq, lceq, lzeq, lafmax, lafmin, lasmax, lcpeak, lzpeak, bands "
        "FROM seconds WHERE t >= ?1 AND t < ?2 ORDER BY t, run",
        {Column::Time, Column::Integer, Column::Number, Column::Number, Column::Number,
         Column::Number, Column::Number, Column::Number, Column::Number, Column::Number,
         Column::Text},
        11};
    static const Layout kNotesWithMarks{
        "time,text,kind,room,effect,witness,recording",
        "SELECT t, text, kind, room, effect, witness, recording FROM notes WHERE t >= ?1 AND "
        "t < ?2 ORDER BY t",
        {Column::Time, Column::Text, Column::Text, Column::Text, Column::Text, Column::Text,
         Column::Integer},
        7};
    if (table == Table::Notes && marks)
        return kNotesWithMarks;
    static const Layout kNotes{"time,text",
                               "SELECT t, text FROM notes WHERE t >= ?1 AND t < ?2 ORDER BY t",
                               {Column::Time, Column::Text},
                               2};
    switch (table) {
    case Table::Readings:
        return kReadings;
    case Table::Recordings:
        return kRecordings;
    case Table::Seconds:
        return kSeconds;
    case Table::Notes:
        break;
    }
    return kNotes;
}

// RFC 4180: quoted when it holds a comma, a quote or a line break. A text
// that a spreadsheet would run as a formula (it begins with =, +, -, @, a
// tab or a carriage return) gets a leading ' so that it shows as text.
std::string CsvText(std::string text) {
    if (!text.empty() && std::string("=+-@\t\r").find(text.front()) != std::string::npos)
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string Shortest(double value) {
    char digits[64];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc() ? std::string(digits, end) : "";
}

std::string Field(sqlite3_stmt *row, int i, Column column) {
    if (sqlite3_column_type(row, i) == SQLITE_NULL)
        return "";
    switch (column) {
    case Column::Time:
        return IsoLocalTime(sqlite3_column_int64(row, i));
    case Column::Integer:
        return std::to_string(sqlite3_column_int64(row, i));
    case Column::Number:
        return Shortest(sqlite3_column_double(row, i));
    case Column::Text:
        break;
    }
    const unsigned char *text = sqlite3_column_text(row, i);
    return CsvText(text ? reinterpret_cast<const char *>(text) : "");
}

} // namespace

std::optional<Table> TableNamed(const std::string &name) {
    if (name == "readings")
        return Table::Readings;
    if (name == "recordings")
        return Table::Recordings;
    if (name == "notes")
        return Table::Notes;
    if (name == "seconds")
        return Table::Seconds;
    return std::nullopt;
}

bool ExportCsv(sqlite3 *db, Table table, std::optional<int64_t> from, std::optional<int64_t> to,
               std::ostream &out, std::string &error) {
    const Layout &layout = LayoutOf(table, UserVersion(db) >= 3);
    if (table == Table::Seconds && UserVersion(db) < 2) {
        out << layout.header << '\n';
        out.flush();
        return out.good();
    }
    // The two big tables in chunks by their key (t, run), each chunk read
    // and its statement reset before it is written: a reader that stops
    // reading (`export | less`) holds no snapshot, and the program's
    // checkpoints keep the write-ahead log small meanwhile.
    const bool chunked = table == Table::Readings || table == Table::Seconds;
    std::string sql = layout.query;
    if (chunked)
        sql.replace(sql.find("t >= ?1"), 7, "(t > ?3 OR (t = ?3 AND run > ?4)) AND t >= ?1") +=
            " LIMIT 10000";
    sqlite3_stmt *row = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &row, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    const int runColumn = table == Table::Readings ? 3 : 1;
    int64_t lastT = std::numeric_limits<int64_t>::min(), lastRun = -1;
    bool first = true;
    out << layout.header << '\n';
    int step = SQLITE_DONE;
    for (bool more = true; more && out;) {
        sqlite3_bind_int64(row, 1, from.value_or(std::numeric_limits<int64_t>::min()));
        sqlite3_bind_int64(row, 2, to.value_or(std::numeric_limits<int64_t>::max()));
        if (chunked) {
            // The first chunk from the start, inclusive of t = min.
            sqlite3_bind_int64(row, 3, first ? std::numeric_limits<int64_t>::min() : lastT);
            sqlite3_bind_int64(row, 4, first ? std::numeric_limits<int64_t>::min() : lastRun);
        }
        std::string lines;
        int rows = 0;
        while ((step = sqlite3_step(row)) == SQLITE_ROW) {
            for (int i = 0; i < layout.count; ++i) {
                if (i)
                    lines += ',';
                lines += Field(row, i, layout.columns[i]);
            }
            lines += '\n';
            ++rows;
            if (chunked) {
                lastT = sqlite3_column_int64(row, 0);
                lastRun = sqlite3_column_int64(row, runColumn);
            }
        }
        sqlite3_reset(row); // the snapshot ends here, before the chunk is written
        if (step != SQLITE_DONE)
            break;
        out << lines;
        first = false;
        more = chunked && rows == 10000;
    }
    if (step != SQLITE_DONE)
        error = sqlite3_errmsg(db);
    sqlite3_finalize(row);
    out.flush();
    return step == SQLITE_DONE && out.good();
}

} // namespace store
