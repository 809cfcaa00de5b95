// `schallwarte verify`: whether the record and the recordings are as they
// were written.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "chain.h"
#include "commands.h"
#include "messages.h"
#include "period.h"
#include "schema.h"
#include "sha256.h"
#include "time_text.h"
#include "wav_description.h"

namespace {

using messages::Format;

constexpr const char *kUsage =
    N_("usage: schallwarte verify [--from TIME] [--to TIME]\n"
       "  Checks schallwarte.db in this directory: its chain link by link, each recording's\n"
       "  file against its SHA-256 and its bext time, files without a row, and that no two\n"
       "  runs measured at once. Exit 0 with one line when everything holds, 1 naming each\n"
       "  fault, 2 for bad arguments.\n"
       "  TIME: 2026-12-30 or 2026-12-30T10:15[:00[.500]], local time unless Z or an offset\n"
       "  follows; --from includes its time, --to ends before it (a date alone: that day's end)\n");

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A run without an end whose program is still at work on this machine.
bool StillRunning(const store::OpenRun &run) {
    if (run.host != HostName() || run.pid <= 0 || (kill(pid_t(run.pid), 0) != 0 && errno != EPERM))
        return false;
    std::ifstream cmdline("/proc/" + std::to_string(run.pid) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return std::filesystem::path(first).filename() == "schallwarte";
}

struct Recording {
    int64_t id, started, ended;
    std::string file, sha256;
    bool withheld;
};

// The files of the recordings in the period, and files that look like
// recordings but have no row.
void CheckFiles(sqlite3 *db, const std::string &directory, const Period &period, bool monitoring,
                std::vector<std::string> &faults, std::vector<std::string> &notes,
                int64_t &checked) {
    std::vector<Recording> recordings;
    std::set<std::string> named;
    sqlite3_stmt *q = nullptr;
    // A recording whose audio was withheld (speech) has no file, by design.
    const bool audio =
        sqlite3_prepare_v2(db, "SELECT audio FROM recordings", -1, &q, nullptr) == SQLITE_OK;
    sqlite3_finalize(q);
    sqlite3_prepare_v2(db,
                       audio ? "SELECT id, file, started, ended, coalesce(sha256, ''), audio = "
                               "'withheld' FROM recordings ORDER BY id"
                             : "SELECT id, file, started, ended, coalesce(sha256, ''), 0 FROM "
                               "recordings ORDER BY id",
                       -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) {
        Recording r{sqlite3_column_int64(q, 0),
                    sqlite3_column_int64(q, 2),
                    sqlite3_column_int64(q, 3),
                    reinterpret_cast<const char *>(sqlite3_column_text(q, 1)),
                    reinterpret_cast<const char *>(sqlite3_column_text(q, 4)),
                    sqlite3_column_int(q, 5) != 0};
        named.insert(r.file);
        if ((!period.to || r.started < *period.to) && (!period.from || r.ended >= *period.from))
            recordings.push_back(r);
    }
    sqlite3_finalize(q);

    std::map<std::string, std::string> digests; // file -> its SHA-256 now
    for (const Recording &r : recordings)
        digests[r.file] = store::FileSha256(directory + "/" + r.file);
    for (const Recording &r : recordings) {
        ++checked;
        const std::string path = directory + "/" + r.file;
        const std::string what = Format(_("%s (recording %lld, %s)"), r.file.c_str(),
                                        (long long)r.id, store::IsoLocalTime(r.started).c_str());
        struct stat status;
        const bool present = stat(path.c_str(), &status) == 0;
        if (r.withheld) {
            if (present)
                notes.push_back(Format(_("%s: its audio was to be withheld (speech) but the "
                                         "file is still there"),
                                       what.c_str()));
            continue;
        }
        if (!present) {
            faults.push_back(Format(_("%s: the file is missing"), what.c_str()));
            continue;
        }
        const std::string &now = digests[r.file];
        if (r.sha256.empty()) {
            notes.push_back(Format(_("%s: the record has no SHA-256 of it (unreadable when saved)"),
                                   what.c_str()));
        } else if (now != r.sha256) {
            std::string other;
            for (const Recording &o : recordings)
                if (o.id != r.id && o.sha256 == now)
                    other = o.file;
            faults.push_back(
                other.empty()
                    ? Format(_("%s: the file was changed since it was saved"), what.c_str())
                    : Format(_("%s: the file holds what the record says of %s (files swapped or "
                               "renamed)"),
                             what.c_str(), other.c_str()));
            continue;
        }
        long long origin = 0;
        if (!RecordingOrigin(path, origin))
            faults.push_back(Format(_("%s: the file has no bext time"), what.c_str()));
        else if (std::llabs(origin - r.started / 1000) > 1)
            faults.push_back(Format(_("%s: its bext time %s is not its start on the record"),
                                    what.c_str(), store::IsoLocalTime(origin * 1000).c_str()));
    }

    // A recording's file with no row: added, or renamed into a recording's name.
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".wav" || named.count(name) || !entry.is_regular_file())
            continue;
        // One being recorded has its row once it is saved.
        if (monitoring && now - entry.last_write_time() < std::chrono::seconds(10))
            continue;
        const auto written =
            std::chrono::duration_cast<std::chrono::milliseconds>(entry.last_write_time() - now)
                .count() +
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
        if ((period.to && written >= *period.to) || (period.from && written < *period.from))
            continue;
        faults.push_back(
            Format(_("%s: a recording's file with no row in the record (added)"), name.c_str()));
    }
}

} // namespace

int VerifyRecord(const std::string &directory, const Period &period, std::ostream &out) {
    const std::string path = directory + "/" + store::kDatabaseName;
    if (access(path.c_str(), F_OK) != 0) {
        out << Format(_("schallwarte verify: no %s in %s\n"), store::kDatabaseName,
                      directory.c_str());
        return 1;
    }
    std::string error;
    sqlite3 *db = store::OpenForReading(path, error);
    if (!db) {
        out << "schallwarte verify: " << store::kDatabaseName << ": " << error << "\n";
        return 1;
    }
    std::set<int64_t> running;
    for (const store::OpenRun &run : store::OpenRuns(db))
        if (StillRunning(run))
            running.insert(run.id);
    const store::ChainCheck chain = store::VerifyChain(db, period.from, period.to, running);
    std::vector<std::string> faults = chain.faults, notes;
    int64_t files = 0;
    CheckFiles(db, directory, period, !running.empty(), faults, notes, files);
    sqlite3_close(db);

    for (const std::string &fault : faults)
        out << "schallwarte verify: " << fault << "\n";
    for (const std::string &ending : chain.endings)
        out << "schallwarte verify: " << ending << "\n";
    for (const std::string &note : notes)
        out << "schallwarte verify: " << note << "\n";
    std::string summary;
    if (!chain.chained)
        summary = Format(_("%s is of version %lld and has no chain: its rows cannot be checked; "
                           "%lld recordings' files checked"),
                         store::kDatabaseName, (long long)chain.schemaVersion, (long long)files);
    else
        summary =
            Format(_("%lld runs, %lld links, %lld rows and %lld recordings' files checked"),
                   (long long)chain.runs, (long long)chain.links, (long long)chain.rows,
                   (long long)files) +
            (chain.unchainedRuns
                 ? Format(_("; %lld runs from before the chain began are not chained"),
                          (long long)chain.unchainedRuns)
                 : "") +
            (running.empty() ? "" : Format(_("; %lld still running"), (long long)running.size())) +
            (chain.unlinkedRows ? Format(_(" (%lld rows of its last commits not linked yet)"),
                                         (long long)chain.unlinkedRows)
                                : "");
    const bool holds = faults.empty() && chain.endings.empty();
    out << "schallwarte verify: "
        << (holds ? Format(_("the record holds: %s"), summary.c_str())
                  : Format(_("%s; %lld faults above"), summary.c_str(),
                           (long long)(faults.size() + chain.endings.size())))
        << "\n";
    return holds ? 0 : 1;
}

int VerifyCommand(int argc, char **argv) {
    Period period;
    for (int i = 0; i < argc; ++i) {
        std::string problem;
        if (IsHelp(argv[i])) {
            std::fputs(_(kUsage), stdout);
            return 0;
        }
        if (!TakePeriodOption(argc, argv, i, period, problem))
            problem = Format(_("unknown argument '%s'"), argv[i]);
        if (!problem.empty()) {
            std::fprintf(stderr, "schallwarte verify: %s\n%s", problem.c_str(), _(kUsage));
            return 2;
        }
    }
    return VerifyRecord(".", period, std::cout);
}
