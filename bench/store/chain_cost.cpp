// chain_cost: what the record's chain adds to the store's writer, per
// commit, side by side in one run: the same commits (two serial readings;
// with --microphone also a second with its 30 bands) into two databases in
// WAL mode, one with the chain, one without.
// CPU from the thread's CPU clock; the file's size per day of commits. The
// link comes with every synced commit, as the store makes it, or with
// --every-commit in each.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "chain.h"
#include "schema.h"

namespace {

double ThreadCpuUs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

struct Side {
    sqlite3 *db = nullptr;
    sqlite3_stmt *reading = nullptr, *second = nullptr;
    store::ChainWriter *chain = nullptr;
    double cpu = 0, seal = 0, commit = 0;
    int64_t commits = 0;
    std::string path;
};

void Open(Side &side, const std::string &path, bool chained) {
    std::string error;
    std::filesystem::remove(path);
    side.path = path;
    side.db = store::OpenForWriting(path, error);
    if (!side.db) {
        std::fprintf(stderr, "chain_cost: %s: %s\n", path.c_str(), error.c_str());
        std::exit(1);
    }
    sqlite3_exec(side.db, "INSERT INTO runs (started, host, pid, meter) VALUES (0, 'b', 1, 's')",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v3(side.db,
                       "INSERT OR IGNORE INTO readings (t, run, raw, level, flags) VALUES (?, 1, "
                       "?, ?, 'A')",
                       -1, SQLITE_PREPARE_PERSISTENT, &side.reading, nullptr);
    sqlite3_prepare_v3(side.db,
                       "INSERT OR IGNORE INTO seconds (t, run, laeq, lceq, lzeq, lafmax, lafmin, "
                       "lasmax, lcpeak, lzpeak, bands) VALUES (?, 1, 50.1, 55.2, 60.3, 58.4, "
                       "45.5, 52.6, 70.7, 72.8, ?)",
                       -1, SQLITE_PREPARE_PERSISTENT, &side.second, nullptr);
    if (chained)
        side.chain = new store::ChainWriter(side.db);
}

// --every-commit: a link in every commit, as before (for comparison).
bool linkEveryCommit = false;

void Commit(Side &side, int64_t t, bool microphone, const std::string &bands) {
    const double began = ThreadCpuUs();
    const bool sync = side.commits % 10 == 0; // as the store does
    if (sync)
        sqlite3_exec(side.db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(side.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (side.chain)
        side.chain->Begin();
    for (int i = 0; i < 2; ++i) {
        const int64_t at = t + 500 * i;
        sqlite3_bind_int64(side.reading, 1, at);
        sqlite3_bind_int64(side.reading, 2, 100 + at % 50);
        sqlite3_bind_double(side.reading, 3, (100 + at % 50 - 50) / 2.0);
        sqlite3_step(side.reading);
        sqlite3_reset(side.reading);
        if (side.chain && sqlite3_changes(side.db) > 0)
            side.chain->Reading(at);
    }
    if (microphone) {
        sqlite3_bind_int64(side.second, 1, t);
        sqlite3_bind_text(side.second, 2, bands.c_str(), int(bands.size()), SQLITE_STATIC);
        sqlite3_step(side.second);
        sqlite3_reset(side.second);
        if (side.chain)
            side.chain->Second(t);
    }
    std::string error;
    const double sealing = ThreadCpuUs();
    // A link in each synced commit, covering the commits since the last one.
    const bool link = sync || linkEveryCommit;
    if (side.chain && link && !side.chain->Seal(1, t + 1000, error)) {
        std::fprintf(stderr, "chain_cost: %s\n", error.c_str());
        std::exit(1);
    }
    const double committing = ThreadCpuUs();
    side.seal += committing - sealing;
    sqlite3_exec(side.db, "COMMIT", nullptr, nullptr, nullptr);
    if (side.chain && !link)
        side.chain->Committed();
    side.commit += ThreadCpuUs() - committing;
    if (sync)
        sqlite3_exec(side.db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    side.cpu += ThreadCpuUs() - began;
    ++side.commits;
}

double BytesPerDay(Side &side) {
    sqlite3_exec(side.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    return double(std::filesystem::file_size(side.path)) / double(side.commits) * 86400.0;
}

} // namespace

int main(int argc, char **argv) {
    int commits = 20000;
    bool microphone = false;
    std::string directory = std::filesystem::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--commits") && i + 1 < argc)
            commits = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--microphone"))
            microphone = true;
        else if (!std::strcmp(argv[i], "--every-commit"))
            linkEveryCommit = true;
        else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            directory = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: chain_cost [--commits N] [--microphone] [--every-commit] [--dir DIR]\n");
            return 2;
        }
    }
    std::string bands = "[";
    for (int b = 0; b < 30; ++b)
        bands += (b ? "," : "") + std::to_string(40 + b % 7) + ".5";
    bands += "]";
    Side plain, chained;
    Open(plain, directory + "/chain_cost_plain.db", false);
    Open(chained, directory + "/chain_cost_chained.db", true);
    // In turns, so that the machine's load falls on both alike.
    const int64_t t0 = 1'798'622'100'000;
    for (int i = 0; i < commits; ++i) {
        Commit(i % 2 ? chained : plain, t0 + 1000 * (i / 2), microphone, bands);
        Commit(i % 2 ? plain : chained, t0 + 1000 * (i / 2), microphone, bands);
    }
    const double a = plain.cpu / plain.commits, b = chained.cpu / chained.commits;
    std::printf("%s, %lld commits each\n",
                microphone ? "microphone (2 readings + 1 second)" : "serial (2 readings)",
                (long long)plain.commits);
    std::printf("store without the chain: %.1f us CPU per commit, %.1f MB per day\n", a,
                BytesPerDay(plain) / 1e6);
    std::printf("store with the chain:    %.1f us CPU per commit, %.1f MB per day\n", b,
                BytesPerDay(chained) / 1e6);
    std::printf("chain's share: +%.1f %% CPU\n", (b / a - 1) * 100);
    std::printf("links: %s\n", linkEveryCommit ? "one in every commit"
                                               : "one in every synced commit (every tenth)");
    std::printf("of which sealing the links: %.1f us; the COMMIT: %.1f us without, %.1f us with\n",
                chained.seal / chained.commits, plain.commit / plain.commits,
                chained.commit / chained.commits);
    delete chained.chain;
    for (Side *side : {&plain, &chained}) {
        sqlite3_finalize(side->reading);
        sqlite3_finalize(side->second);
        sqlite3_close(side->db);
        std::filesystem::remove(side->path);
        std::filesystem::remove(side->path + "-wal");
        std::filesystem::remove(side->path + "-shm");
    }
    return 0;
}
