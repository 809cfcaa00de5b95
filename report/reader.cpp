#include "reader.h"

#include "calendar.h"
#include "messages.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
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

std::optional<double> Optional(sqlite3_stmt *s, int column) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_double(s, column);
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

// The names of a table's columns; empty when there is no such table or
// the file cannot be read (then with SQLite's message in error).
std::vector<std::string> Columns(sqlite3 *db, const char *table, std::string &error) {
    std::vector<std::string> names;
    sqlite3_stmt *raw = nullptr;
    std::string sql = std::string("PRAGMA table_info(") + table + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
        return names;
    }
    Statement s(raw);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
        names.push_back(Text(raw, 1));
    if (rc != SQLITE_DONE)
        error = sqlite3_errmsg(db);
    else if (names.empty())
        error = std::string("no such table: ") + table;
    return names;
}

bool Has(const std::vector<std::string> &columns, const char *name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Whether a reading counts, as SQL over the columns there are: with a level,
// an answer (raw -1 is none; a meter without bytes has none at all) and not
// on the meter's hold, max or min display.
std::string AnsweredSql(const std::vector<std::string> &columns) {
    std::string sql = "level IS NOT NULL";
    if (Has(columns, "raw"))
        sql += " AND (raw IS NULL OR raw >= 0)";
    if (Has(columns, "flags"))
        for (const char *word : {"hold", "max", "min"})
            sql +=
                std::string(" AND instr(' ' || coalesce(flags, '') || ' ', ' ") + word + " ') = 0";
    return sql;
}

// Whether readings.level is schema 1's generated column, (raw - 50) / 2.
bool LevelFromRaw(sqlite3 *db) {
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA table_xinfo(readings)", -1, &raw, nullptr) != SQLITE_OK)
        return false;
    Statement s(raw);
    while (sqlite3_step(raw) == SQLITE_ROW)
        if (Text(raw, 1) == "level")
            return sqlite3_column_int(raw, 6) >= 2; // hidden: 2 virtual, 3 stored generated
    return false;
}

// The readings in time order, one at a time: the key (t, run) gives the
// order without a sort, and no more than a row is held.
template <typename Each>
bool StreamReadings(sqlite3 *db, Span period, Each each, std::string &error) {
    auto columns = Columns(db, "readings", error);
    if (columns.empty())
        return false;
    if (LevelFromRaw(db) && !Has(columns, "flags")) {
        // Half the work for SQLite: the byte alone, its level by the schema's own rule.
        return Query(
            db, "SELECT t, raw FROM readings WHERE t >= ?1 AND t < ?2 ORDER BY t, run", period,
            [&](sqlite3_stmt *s) {
                int raw = sqlite3_column_int(s, 1);
                each(Reading{sqlite3_column_int64(s, 0), float((raw - 50) / 2.0), raw >= 0});
            },
            error);
    }
    std::string sql = "SELECT t, coalesce(level, 0), " + AnsweredSql(columns) +
                      " FROM readings WHERE t >= ?1 AND t < ?2 ORDER BY t, run";
    return Query(
        db, sql.c_str(), period,
        [&](sqlite3_stmt *s) {
            each(Reading{sqlite3_column_int64(s, 0),
                         static_cast<float>(sqlite3_column_double(s, 1)),
                         sqlite3_column_int(s, 2) != 0});
        },
        error);
}

// The microphone's seconds in time order, when the record has them.
template <typename Each>
bool StreamSeconds(sqlite3 *db, Span period, Each each, std::string &error) {
    std::string missing;
    auto columns = Columns(db, "seconds", missing);
    if (!Has(columns, "t"))
        return true;
    auto column = [&](const char *name) {
        return Has(columns, name) ? std::string(name) : std::string("NULL");
    };
    std::string sql = "SELECT t, " + column("lafmax") + ", " + column("lcpeak") +
                      " FROM seconds WHERE t >= ?1 AND t < ?2 ORDER BY t, run";
    auto value = [](sqlite3_stmt *s, int i) -> std::optional<float> {
        if (sqlite3_column_type(s, i) == SQLITE_NULL)
            return std::nullopt;
        return static_cast<float>(sqlite3_column_double(s, i));
    };
    return Query(
        db, sql.c_str(), period,
        [&](sqlite3_stmt *s) {
            each(Second{sqlite3_column_int64(s, 0), value(s, 1), value(s, 2)});
        },
        error);
}

// A record from before the speech check has none of its columns.
bool HasSpeechCheck(sqlite3 *db) {
    std::string missing;
    return Has(Columns(db, "recordings", missing), "audio");
}

bool ReadRecordings(sqlite3 *db, Span period, Record &record, std::string &error) {
    const std::string speech =
        HasSpeechCheck(db) ? "coalesce(speech, 0), audio = 'withheld'" : "0, 0";
    return Query(
        db,
        ((record.version >= 2
              ? "SELECT id, file, started, ended, trigger, threshold, lmax, laeq, sha256, "
                "coalesce(paused_ms, 0), lafmax, lcpeak, "
              : "SELECT id, file, started, ended, trigger, threshold, lmax, laeq, sha256, "
                "coalesce(paused_ms, 0), NULL, NULL, ") +
         speech + " FROM recordings WHERE started < ?2 AND ended >= ?1 ORDER BY started, id")
            .c_str(),
        period,
        [&](sqlite3_stmt *s) {
            record.recordings.push_back(
                {sqlite3_column_int64(s, 0), Text(s, 1), sqlite3_column_int64(s, 2),
                 sqlite3_column_int64(s, 3), Text(s, 4) == "manual", sqlite3_column_double(s, 5),
                 sqlite3_column_double(s, 6), sqlite3_column_double(s, 7), Text(s, 8),
                 sqlite3_column_int64(s, 9), Optional(s, 10), Optional(s, 11),
                 sqlite3_column_int(s, 12) != 0, sqlite3_column_int(s, 13) != 0});
        },
        error);
}

bool ReadRuns(sqlite3 *db, Span period, Record &record, std::string &error) {
    // What an older record lacks is NULL (or empty) here.
    const int v = record.version;
    const std::string sql =
        std::string("SELECT id, ") + (v >= 2 ? "coalesce(meter, '')" : "''") + ", " +
        (v >= 2 ? "coalesce(line, port, '')" : "coalesce(port, '')") + ", " +
        (v >= 2 ? "calibration, coalesce(calibration_source, ''), calibration_reference"
                : "NULL, '', NULL") +
        ", started, " + (v >= 3 ? "clock_synced, clock_error_ms" : "NULL, NULL") +
        " FROM runs WHERE started < ?2 AND (ended IS NULL OR ended >= ?1) ORDER BY started, id";
    return Query(
        db, sql.c_str(), period,
        [&](sqlite3_stmt *s) {
            Run run;
            run.id = sqlite3_column_int64(s, 0);
            run.meter = Text(s, 1);
            run.line = Text(s, 2);
            run.calibration = Optional(s, 3);
            run.calibrationSource = Text(s, 4);
            run.calibrationReference = Optional(s, 5);
            run.started = sqlite3_column_int64(s, 6);
            if (const auto synced = Optional(s, 7))
                run.clockSynced = *synced != 0;
            run.clockErrorMs = Optional(s, 8);
            record.runs.push_back(run);
        },
        error);
}

bool ReadClockSteps(sqlite3 *db, Span period, Record &record, std::string &error) {
    if (record.version < 3)
        return true;
    return Query(
        db, "SELECT t, detail FROM events WHERE kind = 'clock' AND t >= ?1 AND t < ?2 ORDER BY t",
        period,
        [&](sqlite3_stmt *s) {
            record.clockSteps.push_back({sqlite3_column_int64(s, 0), Text(s, 1)});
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
    // Marks (kind, room, effect, witness, a tag's recording) from version 3 on.
    const std::string sql = std::string("SELECT t, text, ") +
                            (record.version >= 3 ? "kind, room, effect, witness, recording"
                                                 : "NULL, NULL, NULL, NULL, NULL") +
                            " FROM notes WHERE t >= ?1 AND t < ?2 ORDER BY t";
    return Query(
        db, sql.c_str(), period,
        [&](sqlite3_stmt *s) {
            Note note;
            note.t = sqlite3_column_int64(s, 0);
            note.text = Text(s, 1);
            note.kind = Text(s, 2);
            note.room = Text(s, 3);
            note.effect = Text(s, 4);
            note.witness = Text(s, 5);
            if (sqlite3_column_type(s, 6) != SQLITE_NULL)
                note.recording = sqlite3_column_int64(s, 6);
            record.notes.push_back(note);
        },
        error);
}

bool ReadCalibrations(sqlite3 *db, Span period, Record &record, std::string &error) {
    if (record.version < 3)
        return true;
    return Query(
        db,
        "SELECT t, kind = 'check', reference, measured, old_offset, new_offset, deviation FROM "
        "calibrations WHERE t >= ?1 AND t < ?2 ORDER BY t",
        period,
        [&](sqlite3_stmt *s) {
            record.calibrations.push_back({sqlite3_column_int64(s, 0),
                                           sqlite3_column_int(s, 1) != 0,
                                           sqlite3_column_double(s, 2), sqlite3_column_double(s, 3),
                                           sqlite3_column_double(s, 4), sqlite3_column_double(s, 5),
                                           sqlite3_column_double(s, 6)});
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

// The recordings overlapping the period whose tags say tone or information
// (version 3 on): K_T of TA Lärm for their hours.
bool ReadTagged(sqlite3 *db, Span period, int version, std::vector<Tagged> &tagged,
                std::string &error) {
    if (version < 3)
        return true;
    return Query(
        db,
        "SELECT r.started, r.ended, n.kind FROM notes n JOIN recordings r ON r.id = n.recording "
        "WHERE n.kind IS NOT NULL AND r.started < ?2 AND r.ended >= ?1 ORDER BY r.started",
        period,
        [&](sqlite3_stmt *s) {
            const Content content = ContentOfKind(Text(s, 2));
            if (content != Content::None)
                tagged.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), content});
        },
        error);
}

// Opens path read-only and runs read inside one snapshot.
template <typename Read>
bool ReadInSnapshot(const std::string &path, Read read, std::string &error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = messages::Format(_("no database %s"), path.c_str());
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
    bool ok = read(raw);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    if (!ok)
        error = path + ": " + error;
    return ok;
}

} // namespace

bool ReadRecord(const std::string &path, Span period, Record &record, std::string &error) {
    return ReadInSnapshot(
        path,
        [&](sqlite3 *db) {
            record.version = VersionOf(db);
            if (!Clip(db, period, error))
                return false;
            record.period = period;
            if (!(ReadRecordings(db, period, record, error) &&
                  ReadNotes(db, period, record, error) &&
                  ReadCalibrations(db, period, record, error) &&
                  ReadClockSteps(db, period, record, error) &&
                  ReadThresholds(db, period, record, error) &&
                  ReadRuns(db, period, record, error) && ReadPeaks(db, period, record, error) &&
                  ReadTagged(db, period, record.version, record.tagged, error)))
                return false;
            Digester digester(period, ThresholdChanges(record.thresholds, record.recordings),
                              record.notes, record.recordings);
            if (!StreamReadings(
                    db, period, [&](const Reading &r) { digester.Add(r); }, error) ||
                !StreamSeconds(
                    db, period, [&](const Second &s) { digester.Add(s); }, error))
                return false;
            record.digest = digester.Finish();
            return true;
        },
        error);
}

bool ReadMeasurements(const std::string &path, Span period, AssessmentInput &input,
                      std::vector<Tagged> &tagged, std::string &error) {
    return ReadInSnapshot(
        path,
        [&](sqlite3 *db) {
            return ReadTagged(db, period, VersionOf(db), tagged, error) &&
                   StreamReadings(
                       db, period, [&](const Reading &r) { input.Add(r); }, error) &&
                   StreamSeconds(
                       db, period, [&](const Second &s) { input.Add(s); }, error);
        },
        error);
}

} // namespace report
