#include "reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

namespace report {

namespace {

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
struct Finalize {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

std::string Text(sqlite3_stmt *s, int column) {
    auto text = sqlite3_column_text(s, column);
    return text ? reinterpret_cast<const char *>(text) : "";
}

// Runs sql with the period bound as ?1 (from) and ?2 (to), calling row for
// each result row.
template <typename Row>
bool Query(sqlite3 *db, const char *sql, Span period, Row row, std::string &error) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return false;
    }
    Statement s(raw);
    sqlite3_bind_int64(raw, 1, period.from);
    sqlite3_bind_int64(raw, 2, period.to);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        row(raw);
    if (rc != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

// The period no wider than the record's readings: a typo such as 0226 for
// 2026 costs neither memory nor pages for the centuries before the record.
// Within the record a time without readings stays a gap of the period.
bool Clip(sqlite3 *db, Span &period, std::string &error) {
    int64_t first = period.to, last = period.from - kTickMs; // none
    auto take = [](int64_t &into) {
        return [&into](sqlite3_stmt *s) { into = sqlite3_column_int64(s, 0); };
    };
    // Each an index lookup on the key (t, run).
    bool ok =
        Query(db, "SELECT t FROM readings ORDER BY t LIMIT 1", period, take(first), error) &&
        Query(db, "SELECT t FROM readings ORDER BY t DESC LIMIT 1", period, take(last), error);
    // To whole local hours, so the table's first and last hour stay whole.
    auto hourOf = [](int64_t t) {
        std::time_t seconds = std::time_t(t / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        local.tm_min = local.tm_sec = 0;
        return int64_t(std::mktime(&local)) * 1000;
    };
    if (ok && first <= last) {
        const Span clipped{std::max(period.from, hourOf(first)),
                           std::min(period.to, hourOf(last) + 3'600'000)};
        if (clipped.from < clipped.to) // else the period holds no reading at all
            period = clipped;
    }
    return ok;
}

bool ReadReadings(sqlite3 *db, Span period, Record &record, std::string &error) {
    // At most one reading a tick; memory is only taken as rows arrive.
    int64_t ticks = (period.to - period.from) / kTickMs + 1;
    record.readings.reserve(static_cast<size_t>(std::min<int64_t>(ticks, 50'000'000)));
    // The store appends in time order; sorting here instead of ORDER BY
    // keeps the query a plain scan when readings(t) has no index.
    bool ok = Query(
        db, "SELECT t, raw, level FROM readings WHERE t >= ?1 AND t < ?2", period,
        [&](sqlite3_stmt *s) {
            record.readings.push_back({sqlite3_column_int64(s, 0),
                                       static_cast<float>(sqlite3_column_double(s, 2)),
                                       sqlite3_column_int(s, 1) >= 0});
        },
        error);
    auto byTime = [](const Reading &a, const Reading &b) { return a.t < b.t; };
    if (!std::is_sorted(record.readings.begin(), record.readings.end(), byTime))
        std::stable_sort(record.readings.begin(), record.readings.end(), byTime);
    return ok;
}

bool ReadRecordings(sqlite3 *db, Span period, Record &record, std::string &error) {
    return Query(
        db,
        "SELECT id, file, started, ended, trigger, threshold, lmax, laeq, sha256, "
        "coalesce(paused_ms, 0) FROM recordings WHERE started < ?2 AND ended >= ?1 "
        "ORDER BY started, id",
        period,
        [&](sqlite3_stmt *s) {
            record.recordings.push_back({sqlite3_column_int64(s, 0), Text(s, 1),
                                         sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3),
                                         Text(s, 4) == "manual", sqlite3_column_double(s, 5),
                                         sqlite3_column_double(s, 6), sqlite3_column_double(s, 7),
                                         Text(s, 8), sqlite3_column_int64(s, 9)});
        },
        error);
}

bool ReadNotes(sqlite3 *db, Span period, Record &record, std::string &error) {
    return Query(
        db, "SELECT t, text FROM notes WHERE t >= ?1 AND t < ?2 ORDER BY t", period,
        [&](sqlite3_stmt *s) {
            record.notes.push_back({sqlite3_column_int64(s, 0), Text(s, 1)});
        },
        error);
}

bool ReadThresholds(sqlite3 *db, Span period, Record &record, std::string &error) {
    return Query(
        db, "SELECT t, detail FROM events WHERE kind = 'threshold' AND t < ?2 ORDER BY t", period,
        [&](sqlite3_stmt *s) {
            std::string detail = Text(s, 1);
            char *end = nullptr;
            double value = std::strtod(detail.c_str(), &end);
            if (end != detail.c_str())
                record.thresholds.push_back({sqlite3_column_int64(s, 0), value});
        },
        error);
}

} // namespace

bool ReadRecord(const std::string &path, Span period, Record &record, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "keine Datenbank " + path;
        return false;
    }
    sqlite3 *raw = nullptr;
    // One thread uses the connection: no mutex around every call.
    int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) {
        error = path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        return false;
    }
    // The program holds the write lock only briefly; wait for it rather than fail.
    sqlite3_busy_timeout(raw, 5000);
    // One snapshot for all the tables.
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = Clip(raw, period, error);
    record.period = period;
    ok = ok && ReadReadings(raw, period, record, error) &&
         ReadRecordings(raw, period, record, error) && ReadNotes(raw, period, record, error) &&
         ReadThresholds(raw, period, record, error);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    if (!ok)
        error = path + ": " + error;
    return ok;
}

} // namespace report
