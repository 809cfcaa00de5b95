// The record's hash chain: a run's first commit, each synced one and its
// last add a `chain` row holding the SHA-256 over the previous link and the
// rows the commits since it wrote, in the canonical form of docs/database.md. Rows written by the commands outside a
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

// What transactions wrote: readings and seconds by t, the other tables'
// rows by rowid, inserted and (cells set later) updated.
struct ChainRows {
    std::vector<int64_t> readings, seconds;
    std::map<std::string, std::vector<int64_t>> inserted;
    std::map<std::string, std::set<int64_t>> updated;
    bool Empty() const {
        return readings.empty() && seconds.empty() && inserted.empty() && updated.empty();
    }
};

// The rows after a run's last link that verify takes for the commits a
// monitor made since its last synced one (at most ten, a second apart):
// those of a running monitor, or lost links of one that stopped without
// closing. Later rows are named as inserted.
inline constexpr int64_t kUnlinkedTailMs = 15000;

// Collects what the transactions on a connection write and, before the
// COMMIT of one that is to carry a link, adds the link for everything
// written since the last one. Rows of rowid tables are seen through the
// connection's update hook; readings and seconds are named by the writer.
// One per connection, used from one thread. It remembers its last link, so
// after a transaction that was rolled back it is to be made anew, taking
// along what the committed ones since the last link wrote (Unlinked).
class ChainWriter {
  public:
    explicit ChainWriter(sqlite3 *db, ChainRows unlinked = {});
    ~ChainWriter();
    ChainWriter(const ChainWriter &) = delete;
    ChainWriter &operator=(const ChainWriter &) = delete;

    // After BEGIN: forgets what an earlier, rolled back transaction wrote.
    void Begin();
    // A reading or a second of the run inserted at t.
    void Reading(int64_t t) { pending_.readings.push_back(t); }
    void Second(int64_t t) { pending_.seconds.push_back(t); }
    // Adds the link of run for what the transactions wrote since its last
    // link and this one so far, at time t (ms); nothing when none wrote
    // anything. The hash goes to *hash. False with error.
    bool Seal(int64_t run, int64_t t, std::string &error, std::string *hash = nullptr,
              int64_t *seq = nullptr);
    // After a COMMIT without a link: what it wrote waits for the next one.
    void Committed();
    // What committed transactions wrote that no link covers yet.
    const ChainRows &Unlinked() const { return unlinked_; }

    // The update hook's (SQLite's signature).
    void Changed(int op, const char *table, int64_t rowid);

  private:
    // Prepared once for the connection, reset before each use.
    sqlite3_stmt *Prepared(const std::string &sql);

    sqlite3 *db_;
    std::map<std::string, sqlite3_stmt *> statements_;
    ChainRows unlinked_, pending_;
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
    int64_t unlinkedRows = 0;         // of running monitors, after their last link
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
