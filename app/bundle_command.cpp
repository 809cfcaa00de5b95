// `schallwarte bundle`: one archive to hand over, which checks itself with
// `sha256sum -c MANIFEST.sha256`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include <sqlite3.h>
#include <zip.h>

#include "calendar.h"
#include "commands.h"
#include "export.h"
#include "messages.h"
#include "period.h"
#include "report_command.h"
#include "schema.h"
#include "sha256.h"

namespace fs = std::filesystem;

namespace {

using messages::Format;

constexpr const char *kUsage =
    N_("usage: schallwarte bundle [--from TIME] [--to TIME] -o FILE.zip\n"
       "  One archive of the record in this directory: the report of the period, its\n"
       "  recordings, readings.csv, recordings.csv, notes.csv (seconds.csv where there are\n"
       "  seconds), a snapshot schallwarte.db, verify.txt and MANIFEST.sha256, which\n"
       "  `sha256sum -c MANIFEST.sha256` checks. Prints the archive's SHA-256 last.\n"
       "  TIME as for export; without --from and --to the whole record, its report of the\n"
       "  last day.\n");

int Fail(const std::string &problem) {
    std::fprintf(stderr, "schallwarte bundle: %s\n", problem.c_str());
    return 1;
}

// A consistent copy while the monitor writes: SQLite's online backup.
bool Snapshot(const std::string &to, std::string &error) {
    sqlite3 *source = store::OpenForReading(store::kDatabaseName, error);
    sqlite3 *target = nullptr;
    if (!source)
        return false;
    bool done = false;
    if (sqlite3_open(to.c_str(), &target) == SQLITE_OK) {
        sqlite3_backup *backup = sqlite3_backup_init(target, "main", source, "main");
        if (backup) {
            int rc;
            while ((rc = sqlite3_backup_step(backup, 256)) == SQLITE_OK || rc == SQLITE_BUSY ||
                   rc == SQLITE_LOCKED)
                sqlite3_sleep(rc == SQLITE_OK ? 0 : 20);
            done = rc == SQLITE_DONE;
            sqlite3_backup_finish(backup);
        }
        if (!done)
            error = sqlite3_errmsg(target);
        // One file to hand over, without side files.
        done = done && sqlite3_exec(target, "PRAGMA journal_mode = DELETE", nullptr, nullptr,
                                    nullptr) == SQLITE_OK;
    }
    sqlite3_close(target);
    sqlite3_close(source);
    return done;
}

std::vector<std::string> RecordingsIn(sqlite3 *db, const Period &period) {
    std::vector<std::string> files;
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT file FROM recordings WHERE started < ?1 AND ended >= ?2 ORDER BY id",
                       -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, period.to.value_or(INT64_MAX));
    sqlite3_bind_int64(q, 2, period.from.value_or(INT64_MIN));
    while (q && sqlite3_step(q) == SQLITE_ROW)
        files.push_back(reinterpret_cast<const char *>(sqlite3_column_text(q, 0)));
    sqlite3_finalize(q);
    return files;
}

bool HasRows(sqlite3 *db, const char *sql) {
    sqlite3_stmt *q = nullptr;
    const bool rows =
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW;
    sqlite3_finalize(q);
    return rows;
}

} // namespace

int BundleCommand(int argc, char **argv) {
    Period period;
    std::string output;
    for (int i = 0; i < argc; ++i) {
        std::string problem;
        const std::string arg = argv[i];
        if (IsHelp(argv[i])) {
            std::fputs(_(kUsage), stdout);
            return 0;
        }
        if (arg == "-o" && i + 1 < argc && output.empty())
            output = argv[++i];
        else if (!TakePeriodOption(argc, argv, i, period, problem))
            problem = arg == "-o" ? _("-o needs one file")
                                  : Format(_("unknown argument '%s'"), arg.c_str());
        if (!problem.empty()) {
            std::fprintf(stderr, "schallwarte bundle: %s\n%s", problem.c_str(), _(kUsage));
            return 2;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, _("schallwarte bundle: which archive? -o FILE.zip\n%s"), _(kUsage));
        return 2;
    }
    if (access(store::kDatabaseName, F_OK) != 0)
        return Fail(Format(_("no %s in this directory"), store::kDatabaseName));

    char pattern[] = "/tmp/schallwarte-bundle-XXXXXX";
    if (!mkdtemp(pattern))
        return Fail(_("no scratch directory"));
    const fs::path scratch = pattern;
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{scratch};

    std::string error;
    if (!Snapshot((scratch / store::kDatabaseName).string(), error))
        return Fail(Format(_("no snapshot of the record: %s"), error.c_str()));
    sqlite3 *db = store::OpenForReading((scratch / store::kDatabaseName).string(), error);
    if (!db)
        return Fail(error);
    std::vector<std::string> names; // in the archive, beside the manifest
    names.push_back(store::kDatabaseName);
    const std::vector<std::string> recordings = RecordingsIn(db, period);
    for (const std::string &file : recordings) {
        std::error_code copied;
        fs::copy_file(file, scratch / file, copied);
        if (copied)
            std::fprintf(stderr, _("schallwarte bundle: %s not in the archive: %s\n"), file.c_str(),
                         copied.message().c_str());
        else
            names.push_back(file);
    }
    struct Csv {
        const char *name;
        store::Table table;
        const char *present;
    };
    for (const Csv &csv : {Csv{"readings.csv", store::Table::Readings, nullptr},
                           Csv{"recordings.csv", store::Table::Recordings, nullptr},
                           Csv{"notes.csv", store::Table::Notes, nullptr},
                           Csv{"seconds.csv", store::Table::Seconds,
                               "SELECT 1 FROM sqlite_schema WHERE name = 'seconds' AND "
                               "EXISTS (SELECT 1 FROM seconds)"}}) {
        if (csv.present && !HasRows(db, csv.present))
            continue;
        std::ofstream out(scratch / csv.name);
        if (!store::ExportCsv(db, csv.table, period.from, period.to, out, error) || !out.flush())
            return sqlite3_close(db), Fail(std::string(csv.name) + ": " + error);
        names.push_back(csv.name);
    }
    sqlite3_close(db);

    // The report, as `report` writes it, of the period.
    {
        const int64_t to =
            period.to.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
        const std::string name = "Laermbericht-" + report::IsoDate(to - 1) + ".html";
        std::ostringstream said, trouble;
        std::vector<std::string> reportArgs;
        auto iso = [](int64_t ms) { return store::IsoLocalTime(ms); };
        if (period.from)
            reportArgs.insert(reportArgs.end(), {"--from", iso(*period.from)});
        if (period.to)
            reportArgs.insert(reportArgs.end(), {"--to", iso(*period.to)});
        reportArgs.insert(reportArgs.end(), {"-o", (scratch / name).string()});
        if (report::ReportCommand(reportArgs, said, trouble) == 0)
            names.push_back(name);
        else
            std::cerr << Format(_("schallwarte bundle: no report in the archive: %s"),
                                trouble.str().c_str());
    }
    {
        std::ofstream out(scratch / "verify.txt");
        VerifyRecord(".", period, out);
        names.push_back("verify.txt");
    }
    {
        std::ofstream manifest(scratch / "MANIFEST.sha256");
        for (const std::string &name : names)
            manifest << store::FileSha256((scratch / name).string()) << "  " << name << "\n";
        if (!manifest.flush())
            return Fail(_("MANIFEST.sha256 not written"));
    }
    names.push_back("MANIFEST.sha256");

    int zipError = 0;
    const std::string partial = output + ".part";
    zip_t *archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipError);
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, zipError);
        const std::string why = zip_error_strerror(&e);
        zip_error_fini(&e);
        return Fail(output + ": " + why);
    }
    for (const std::string &name : names) {
        zip_source_t *source = zip_source_file(archive, (scratch / name).c_str(), 0, -1);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            const std::string why = zip_strerror(archive);
            zip_discard(archive);
            return Fail(output + ": " + name + ": " + why);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string why = zip_strerror(archive);
        zip_discard(archive);
        std::remove(partial.c_str());
        return Fail(output + ": " + why);
    }
    std::error_code moved;
    fs::rename(partial, output, moved);
    if (moved)
        return Fail(output + ": " + moved.message());
    std::printf(_("%s: %zu recordings, the record, its report and MANIFEST.sha256\n"),
                output.c_str(), recordings.size());
    std::printf("SHA-256 %s  %s\n", store::FileSha256(output).c_str(), output.c_str());
    return 0;
}
