// The record's hash chain: each commit of a run adds a `chain` row holding
// the SHA-256 over the previous link and the rows that commit wrote, in the
// canonical form of docs/database.md. Rows written by the commands outside a
// running monitor (note, mark, tag, calibrate) go to chain 0, whose first
// link (seq 0) marks where the chain began: what was in the file before it
// is not chained.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// The evidence step of the schema's upgrade chain: the `chain` and
// `calibrations` tables, the notes' kind, room, effect, witness and
// recording, the runs' clock columns, and chain 0's first link. From the
// previous version's tables, in the caller's transaction.
bool AddEvidenceTables(sqlite3 *db, int fromVersion, std::string &error);

// Lower-case hex SHA-256 of bytes.
std::string Sha256Hex(const std::string &bytes);

// One link as stored.
struct Link {
    int64_t run = 0, seq = 0, t = 0;
    std::string covers, sets, hash; // hash in hex
};

// The links of one chain, from the start; what a run published.
std::vector<Link> LinksOf(sqlite3 *db, int64_t run);

// Collects what one transaction writes on a connection and, before its
// COMMIT, adds the link for it. Rows of rowid tables are seen through the
// connection's update hook; readings and seconds are named by the writer.
// One per connection, used from one thread. It remembers its last link, so
// after a transaction that was rolled back it is to be made anew.
class ChainWriter {
  public:
    explicit ChainWriter(sqlite3 *db);
    ~ChainWriter();
    ChainWriter(const ChainWriter &) = delete;
    ChainWriter &operator=(const ChainWriter &) = delete;

    // After BEGIN: forgets what an earlier, rolled back transaction wrote.
    void Begin();
    // A reading or a second of the run inserted at t.
    void Reading(int64_t t) { readings_.push_back(t); }
    void Second(int64_t t) { seconds_.push_back(t); }
    // Adds the link of run for this transaction, at time t (ms); nothing
    // when it wrote nothing. The hash goes to *hash. False with error.
    bool Seal(int64_t run, int64_t t, std::string &error, std::string *hash = nullptr,
              int64_t *seq = nullptr);

    // The update hook's (SQLite's signature).
    void Changed(int op, const char *table, int64_t rowid);

  private:
    // Prepared once for the connection, reset before each use.
    sqlite3_stmt *Prepared(const std::string &sql);

    sqlite3 *db_;
    std::map<std::string, sqlite3_stmt *> statements_;
    std::vector<int64_t> readings_, seconds_;
    std::map<std::string, std::vector<int64_t>> inserted_;
    std::map<std::string, std::set<int64_t>> updated_;
    int64_t lastRun_ = -1, lastSeq_ = 0;
    std::string lastHash_;
};

// What `verify` finds in the database (the files are the caller's).
struct ChainCheck {
    bool chained = false;             // the file has a chain (version 3 on)
    int schemaVersion = 0;            // PRAGMA user_version
    int64_t links = 0;                // checked
    int64_t runs = 0;                 // chains of runs checked
    int64_t rows = 0;                 // rows checked against their links
    int64_t unchainedRuns = 0;        // runs from before the chain began
    std::vector<std::string> faults;  // each a line: what no longer matches
    std::vector<std::string> endings; // chains that end early, as after a crash
};

// Checks every chain whose run overlaps [from, to) (all when not given):
// link by link, the rows each covers, the cells set later, rows no link
// covers, and that no two runs' readings overlap. Runs in
// `running` are still being written: their open end is not a fault.
ChainCheck VerifyChain(sqlite3 *db, std::optional<int64_t> from, std::optional<int64_t> to,
                       const std::set<int64_t> &running = {});

// Runs (id, host, pid) without an end, to tell a running monitor from a crash.
struct OpenRun {
    int64_t id;
    std::string host;
    int64_t pid;
};
std::vector<OpenRun> OpenRuns(sqlite3 *db);

} // namespace store
