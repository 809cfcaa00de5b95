#include "reader.h"

#include "calendar.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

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

std::optional<double> Optional(sqlite3_stmt *s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(s, column);
}

// A measurement: an answer (the serial meter's no answer is raw -1 in either
// version, another meter's is no level), and no held, max or min value.
bool Measured(sqlite3_stmt *s) {
    if (sqlite3_column_type(s, 2) == SQLITE_NULL)
        return false;
    if (sqlite3_column_type(s, 1) != SQLITE_NULL && sqlite3_column_int(s, 1) < 0)
        return false;
    const std::string flags = " " + Text(s, 3) + " ";
    for (const char *word : {" hold ", " max ", " min "})
        if (flags.find(word) != std::string::npos)
            return false;
    return true;
}

bool ReadReadings(sqlite3 *db, Span period, Record &record, std::string &error) {
    // At most one reading a tick; memory is only taken as rows arrive.
    int64_t ticks = (period.to - period.from) / kTickMs + 1;
    record.readings.reserve(static_cast<size_t>(std::min<int64_t>(ticks, 50'000'000)));
    // The store appends in time order; sorting here instead of ORDER BY
    // keeps the query a plain scan when readings(t) has no index.
    const char *sql = record.version >= 2
                          ? "SELECT t, raw, level, flags FROM readings WHERE t >= ?1 AND t < ?2"
                          : "SELECT t, raw, level, 'A' FROM readings WHERE t >= ?1 AND t < ?2";
    bool ok = Query(
        db, sql, period,
        [&](sqlite3_stmt *s) {
            const bool measured = Measured(s);
            record.readings.push_back(
                {sqlite3_column_int64(s, 0),
                 measured ? static_cast<float>(sqlite3_column_double(s, 2)) : -25.5f, measured});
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
        record.version >= 2
            ? "SELECT id, file, started, ended, trigger, threshold, lmax, laeq, sha256, "
              "coalesce(paused_ms, 0), lafmax, lcpeak FROM recordings "
              "WHERE started < ?2 AND ended >= ?1 ORDER BY started, id"
            : "SELECT id, file, started, ended, trigger, threshold, lmax, laeq, sha256, "
              "coalesce(paused_ms, 0), NULL, NULL FROM recordings "
              "WHERE started < ?2 AND ended >= ?1 ORDER BY started, id",
        period,
        [&](sqlite3_stmt *s) {
            record.recordings.push_back(
                {sqlite3_column_int64(s, 0), Text(s, 1), sqlite3_column_int64(s, 2),
                 sqlite3_column_int64(s, 3), Text(s, 4) == "manual", sqlite3_column_double(s, 5),
                 sqlite3_column_double(s, 6), sqlite3_column_double(s, 7), Text(s, 8),
                 sqlite3_column_int64(s, 9), Optional(s, 10), Optional(s, 11)});
        },
        error);
}

bool ReadRuns(sqlite3 *db, Span period, Record &record, std::string &error) {
    return Query(
        db,
        record.version >= 2
            ? "SELECT id, coalesce(meter, ''), coalesce(line, port, ''), calibration, "
              "coalesce(calibration_source, ''), calibration_reference FROM runs "
              "WHERE started < ?2 AND (ended IS NULL OR ended >= ?1) ORDER BY started, id"
            : "SELECT id, '', coalesce(port, ''), NULL, '', NULL FROM runs "
              "WHERE started < ?2 AND (ended IS NULL OR ended >= ?1) ORDER BY started, id",
        period,
        [&](sqlite3_stmt *s) {
            record.runs.push_back({sqlite3_column_int64(s, 0), Text(s, 1), Text(s, 2),
                                   Optional(s, 3), Text(s, 4), Optional(s, 5)});
        },
        error);
}

// The highest LAFmax and LCpeak of each hour: one range of the key each.
bool ReadPeaks(sqlite3 *db, Span period, Record &record, std::string &error) {
    if (record.version < 2)
        return true;
    bool any = false;
    std::vector<HourPeaks> peaks;
    for (Span hour : HoursOf(period)) {
        HourPeaks &peak = peaks.emplace_back();
        if (!Query(
                db, "SELECT max(lafmax), max(lcpeak) FROM seconds WHERE t >= ?1 AND t < ?2", hour,
                [&](sqlite3_stmt *s) {
                    peak = {Optional(s, 0), Optional(s, 1)};
                    any = any || peak.lafmax || peak.lcpeak;
                },
                error))
            return false;
    }
    if (any)
        record.peaks = std::move(peaks);
    return true;
}

int VersionOf(sqlite3 *db) {
    sqlite3_stmt *raw = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) == SQLITE_OK &&
        sqlite3_step(raw) == SQLITE_ROW)
        version = sqlite3_column_int(raw, 0);
    sqlite3_finalize(raw);
    return version;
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
    record.version = VersionOf(raw);
    bool ok = ReadReadings(raw, period, record, error) &&
              ReadRecordings(raw, period, record, error) && ReadNotes(raw, period, record, error) &&
              ReadThresholds(raw, period, record, error) && ReadRuns(raw, period, record, error) &&
              ReadPeaks(raw, period, record, error);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    if (!ok)
        error = path + ": " + error;
    return ok;
}

} // namespace report
