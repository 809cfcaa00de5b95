#include "marks.h"

#include <sqlite3.h>

#include "chain.h"

namespace store {

void BindMark(sqlite3_stmt *s, int first, const Mark &mark) {
    sqlite3_bind_text(s, first, mark.text.c_str(), int(mark.text.size()), SQLITE_TRANSIENT);
    int i = first;
    for (const std::string *field : {&mark.kind, &mark.room, &mark.effect, &mark.witness}) {
        if (field->empty())
            sqlite3_bind_null(s, ++i);
        else
            sqlite3_bind_text(s, ++i, field->c_str(), int(field->size()), SQLITE_TRANSIENT);
    }
}

namespace {

// One row by the statement that bind fills, with chain 0's link, in one
// transaction.
template <typename Bind>
bool InsertChained(sqlite3 *db, const char *sql, int64_t t, Bind bind, std::string &error) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    bool ok;
    {
        ChainWriter chain(db);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &insert, nullptr);
        if (insert)
            bind(insert);
        ok = insert && sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_finalize(insert);
        if (!ok)
            error = sqlite3_errmsg(db);
        ok = ok && chain.Seal(0, t, error);
    }
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    if (error.empty())
        error = sqlite3_errmsg(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

} // namespace

bool AddNote(sqlite3 *db, const Mark &mark, std::optional<int64_t> recording, std::string &error) {
    return InsertChained(
        db,
        "INSERT INTO notes (t, text, kind, room, effect, witness, recording) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        mark.t,
        [&](sqlite3_stmt *insert) {
            sqlite3_bind_int64(insert, 1, mark.t);
            BindMark(insert, 2, mark);
            if (recording)
                sqlite3_bind_int64(insert, 7, *recording);
        },
        error);
}

bool AddCalibration(sqlite3 *db, const Calibration &c, std::string &error) {
    return InsertChained(
        db,
        "INSERT INTO calibrations (t, kind, input, reference, measured, old_offset, new_offset, "
        "deviation) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        c.t,
        [&](sqlite3_stmt *insert) {
            sqlite3_bind_int64(insert, 1, c.t);
            sqlite3_bind_text(insert, 2, c.check ? "check" : "calibrate", -1, SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, c.input.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 4, c.reference);
            sqlite3_bind_double(insert, 5, c.measured);
            sqlite3_bind_double(insert, 6, c.oldOffset);
            sqlite3_bind_double(insert, 7, c.newOffset);
            sqlite3_bind_double(insert, 8, c.deviation);
        },
        error);
}

std::optional<std::pair<int64_t, int64_t>> RecordingNamed(sqlite3 *db, const std::string &file) {
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, started FROM recordings WHERE file = ? ORDER BY id DESC", -1,
                       &q, nullptr);
    sqlite3_bind_text(q, 1, file.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::pair<int64_t, int64_t>> found;
    if (q && sqlite3_step(q) == SQLITE_ROW)
        found = std::pair{sqlite3_column_int64(q, 0), sqlite3_column_int64(q, 1)};
    sqlite3_finalize(q);
    return found;
}

} // namespace store
