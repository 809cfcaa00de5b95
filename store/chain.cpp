#include "chain.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include <openssl/evp.h>
#include <sqlite3.h>

#include "schema.h"
#include "time_text.h"

namespace store {
namespace {

// The version 3 additions. notes.recording makes a note a recording's tag;
// runs.follows names the run this one continues after the wall clock
// stepped back.
constexpr const char *kEvidenceTables = R"sql(
CREATE TABLE IF NOT EXISTS chain (
    run INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    t INTEGER NOT NULL,
    covers TEXT NOT NULL,
    sets TEXT NOT NULL,
    hash BLOB NOT NULL,
    PRIMARY KEY (run, seq)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS calibrations (
    id INTEGER PRIMARY KEY,
    t INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('calibrate', 'check')),
    input TEXT,
    reference REAL,
    measured REAL,
    old_offset REAL,
    new_offset REAL,
    deviation REAL
);
ALTER TABLE notes ADD COLUMN kind TEXT;
ALTER TABLE notes ADD COLUMN room TEXT;
ALTER TABLE notes ADD COLUMN effect TEXT;
ALTER TABLE notes ADD COLUMN witness TEXT;
ALTER TABLE notes ADD COLUMN recording INTEGER;
ALTER TABLE runs ADD COLUMN clock_synced INTEGER;
ALTER TABLE runs ADD COLUMN clock_error_ms REAL;
ALTER TABLE runs ADD COLUMN follows INTEGER;
)sql";

// Tables a link covers, in the order of its covers lines. Readings and
// seconds are covered by the run and a range of t, the others by rowid.
constexpr const char *kTables[] = {"runs",   "readings", "seconds", "recordings",
                                   "pauses", "notes",    "events",  "calibrations"};
constexpr const char *kRowidTables[] = {"runs",  "recordings", "pauses",
                                        "notes", "events",     "calibrations"};

bool Timed(const std::string &table) {
    return table == "readings" || table == "seconds";
}

// Columns the writer sets after the row's insert: they are covered by the
// `sets` of the link of the commit that set them, not by the row's.
const std::vector<std::string> &MutableColumns(const std::string &table) {
    static const std::vector<std::string> runs{"port", "line", "ended"};
    static const std::vector<std::string> recordings{"lafmax", "lcpeak"};
    static const std::vector<std::string> none;
    return table == "runs" ? runs : table == "recordings" ? recordings : none;
}

bool IsMutable(const std::string &table, const char *column) {
    for (const std::string &name : MutableColumns(table))
        if (name == column)
            return true;
    return false;
}

struct Finalize {
    void operator()(sqlite3_stmt *s) const { sqlite3_finalize(s); }
};
using Query = std::unique_ptr<sqlite3_stmt, Finalize>;

Query Prepare(sqlite3 *db, const std::string &sql) {
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    return Query(statement);
}

// A value in its canonical form: i<decimal>, r<shortest round-trip decimal>,
// t<bytes>:<utf-8>,
// b<bytes>:<bytes>.
void AppendInteger(std::string &out, int64_t value) {
    char digits[24];
    const auto [end, failed] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

void AppendValue(std::string &out, sqlite3_stmt *s, int column) {
    switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
        out += 'i';
        AppendInteger(out, sqlite3_column_int64(s, column));
        break;
    case SQLITE_FLOAT: {
        // The shortest text that reads back as the same double.
        char number[40];
        const auto [end, failed] =
            std::to_chars(number, number + sizeof number, sqlite3_column_double(s, column));
        out += 'r';
        if (failed == std::errc())
            out.append(number, end);
        break;
    }
    case SQLITE_TEXT: {
        const int n = sqlite3_column_bytes(s, column);
        out += 't';
        AppendInteger(out, n);
        out += ':';
        out.append(reinterpret_cast<const char *>(sqlite3_column_text(s, column)), size_t(n));
        break;
    }
    default: { // a blob
        const void *bytes = sqlite3_column_blob(s, column);
        const int n = sqlite3_column_bytes(s, column);
        out += 'b';
        AppendInteger(out, n);
        out += ':';
        if (n > 0)
            out.append(static_cast<const char *>(bytes), size_t(n));
        break;
    }
    }
}

// One row: the table's name, then |column=value for each column that is
// not NULL and not set later, in the table's order, then a newline.
void AppendRow(std::string &out, const std::string &table, sqlite3_stmt *s) {
    const bool mutableCells = !MutableColumns(table).empty();
    out += table;
    for (int i = 0; i < sqlite3_column_count(s); ++i) {
        if (sqlite3_column_type(s, i) == SQLITE_NULL)
            continue;
        const char *name = sqlite3_column_name(s, i);
        if (mutableCells && IsMutable(table, name))
            continue;
        out += '|';
        out += name;
        out += '=';
        AppendValue(out, s, i);
    }
    out += '\n';
}

std::string Hex(const unsigned char *bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < n; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 15];
    }
    return hex;
}

std::string Unhex(const std::string &hex) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    return bytes;
}

std::string ZeroHash() {
    return std::string(64, '0');
}

// The text a link's hash is taken over (docs/database.md).
std::string LinkText(int64_t run, int64_t seq, int64_t t, const std::string &prev,
                     const std::string &covers, const std::string &sets, const std::string &rows) {
    std::string text;
    text.reserve(128 + prev.size() + covers.size() + sets.size() + rows.size());
    text += "schallwarte chain 1\nrun ";
    AppendInteger(text, run);
    text += "\nseq ";
    AppendInteger(text, seq);
    text += "\nt ";
    AppendInteger(text, t);
    text += "\nprev ";
    text += prev;
    text += "\ncovers\n";
    text += covers;
    text += "sets\n";
    text += sets;
    text += "rows\n";
    text += rows;
    return text;
}

struct Range {
    int64_t first, last;
};

// "a+e,b+e": ranges of t or rowid, each a first value and its extent.
std::string RangesText(const std::vector<Range> &ranges) {
    std::string text;
    for (const Range &r : ranges) {
        if (!text.empty())
            text += ',';
        text += std::to_string(r.first) + '+' + std::to_string(r.last - r.first);
    }
    return text;
}

std::vector<Range> ParseRanges(const std::string &text) {
    std::vector<Range> ranges;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        const auto plus = part.find('+');
        if (plus == std::string::npos)
            return {};
        try {
            const int64_t first = std::stoll(part.substr(0, plus));
            ranges.push_back({first, first + std::stoll(part.substr(plus + 1))});
        } catch (...) {
            return {};
        }
    }
    return ranges;
}

// Consecutive values as ranges.
std::vector<Range> RangesOf(std::vector<int64_t> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::vector<Range> ranges;
    for (int64_t v : values)
        if (!ranges.empty() && ranges.back().last + 1 == v)
            ranges.back().last = v;
        else
            ranges.push_back({v, v});
    return ranges;
}

std::string Select(const std::string &table) {
    return Timed(table)
               ? "SELECT * FROM " + table + " WHERE run = ?1 AND t BETWEEN ?2 AND ?3 ORDER BY t"
               : "SELECT rowid AS \"rowid\", * FROM " + table +
                     " WHERE rowid BETWEEN ?2 AND ?3 ORDER BY rowid";
}

// One covers line: table, ranges, how many rows, the first 8 hex digits of
// the SHA-256 of their canonical text (to name the table that changed).
struct Cover {
    std::string table;
    std::vector<Range> ranges;
    int64_t count = 0;
    std::string digest;
};

std::string CoverLine(const Cover &c) {
    return c.table + ' ' + RangesText(c.ranges) + ' ' + std::to_string(c.count) + ' ' + c.digest +
           '\n';
}

std::vector<Cover> ParseCovers(const std::string &covers) {
    std::vector<Cover> parsed;
    std::istringstream in(covers);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        Cover c;
        std::string ranges;
        if (!(words >> c.table >> ranges >> c.count >> c.digest))
            continue;
        c.ranges = ParseRanges(ranges);
        parsed.push_back(c);
    }
    return parsed;
}

// The covered rows of a rowid table, read back: their text and count.
void ReadRows(sqlite3_stmt *q, const std::string &table, int64_t run,
              const std::vector<Range> &ranges, std::string &text, int64_t &count) {
    for (const Range &r : ranges) {
        sqlite3_bind_int64(q, 1, run);
        sqlite3_bind_int64(q, 2, r.first);
        sqlite3_bind_int64(q, 3, r.last);
        while (sqlite3_step(q) == SQLITE_ROW) {
            AppendRow(text, table, q);
            ++count;
        }
        sqlite3_reset(q);
    }
}

void ReadRows(sqlite3 *db, const std::string &table, int64_t run, const std::vector<Range> &ranges,
              std::string &text, int64_t &count) {
    Query q = Prepare(db, Select(table));
    ReadRows(q.get(), table, run, ranges, text, count);
}

// The cells set after the insert: the table, its rowid, its mutable columns
// that are not NULL, in the canonical form of a row.
std::string SetsSql(const std::string &table) {
    std::string sql = "SELECT rowid AS \"rowid\"";
    for (const std::string &column : MutableColumns(table))
        sql += ", " + column;
    return sql + " FROM " + table + " WHERE rowid = ?";
}

std::string SetsLine(sqlite3_stmt *q, const std::string &table, int64_t rowid) {
    sqlite3_bind_int64(q, 1, rowid);
    std::string line;
    if (sqlite3_step(q) != SQLITE_ROW) {
        sqlite3_reset(q);
        return table + "|rowid=i" + std::to_string(rowid) + "|gone\n";
    }
    line = table;
    for (int i = 0; i < sqlite3_column_count(q); ++i) {
        if (sqlite3_column_type(q, i) == SQLITE_NULL)
            continue;
        line += '|';
        line += sqlite3_column_name(q, i);
        line += '=';
        AppendValue(line, q, i);
    }
    sqlite3_reset(q);
    return line + '\n';
}

std::string SetsLine(sqlite3 *db, const std::string &table, int64_t rowid) {
    Query q = Prepare(db, SetsSql(table));
    return SetsLine(q.get(), table, rowid);
}

bool HasTable(sqlite3 *db, const char *name) {
    Query q = Prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?");
    sqlite3_bind_text(q.get(), 1, name, -1, SQLITE_STATIC);
    return sqlite3_step(q.get()) == SQLITE_ROW;
}

int64_t Scalar(sqlite3 *db, const std::string &sql) {
    Query q = Prepare(db, sql);
    return q && sqlite3_step(q.get()) == SQLITE_ROW ? sqlite3_column_int64(q.get(), 0) : 0;
}

void UpdateHook(void *self, int op, const char *, const char *table, sqlite3_int64 rowid) {
    static_cast<ChainWriter *>(self)->Changed(op, table, rowid);
}

} // namespace

std::string Sha256Hex(const std::string &bytes) {
    // Fetched once, and a context per thread kept: an implicit fetch or a
    // new context on every digest costs more than the digest.
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    struct Context {
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(context); }
    };
    thread_local Context kept;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!sha256 || !kept.context || EVP_DigestInit_ex(kept.context, sha256, nullptr) != 1 ||
        EVP_DigestUpdate(kept.context, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(kept.context, digest, &length) != 1)
        return "";
    return Hex(digest, length);
}

bool AddEvidenceTables(sqlite3 *db, int fromVersion, std::string &error) {
    if (!Execute(db, kEvidenceTables, error))
        return false;
    // Chain 0's first link: what was there before the chain began.
    std::string covers = "begins at version " + std::to_string(fromVersion) + '\n';
    for (const char *table : kRowidTables)
        covers += std::string(table) + " <= " +
                  std::to_string(
                      Scalar(db, std::string("SELECT coalesce(max(rowid), 0) FROM ") + table)) +
                  '\n';
    const std::string hash = Sha256Hex(LinkText(0, 0, 0, ZeroHash(), covers, "", ""));
    Query insert = Prepare(db, "INSERT INTO chain (run, seq, t, covers, sets, hash) "
                               "VALUES (0, 0, 0, ?, '', ?)");
    const std::string bytes = Unhex(hash);
    sqlite3_bind_text(insert.get(), 1, covers.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert.get(), 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        error = sqlite3_errmsg(db);
        return false;
    }
    return true;
}

std::vector<Link> LinksOf(sqlite3 *db, int64_t run) {
    std::vector<Link> links;
    Query q =
        Prepare(db, "SELECT seq, t, covers, sets, hash FROM chain WHERE run = ? ORDER BY seq");
    sqlite3_bind_int64(q.get(), 1, run);
    while (q && sqlite3_step(q.get()) == SQLITE_ROW) {
        Link link;
        link.run = run;
        link.seq = sqlite3_column_int64(q.get(), 0);
        link.t = sqlite3_column_int64(q.get(), 1);
        link.covers = reinterpret_cast<const char *>(sqlite3_column_text(q.get(), 2));
        link.sets = reinterpret_cast<const char *>(sqlite3_column_text(q.get(), 3));
        link.hash = Hex(static_cast<const unsigned char *>(sqlite3_column_blob(q.get(), 4)),
                        size_t(sqlite3_column_bytes(q.get(), 4)));
        links.push_back(std::move(link));
    }
    return links;
}

ChainWriter::ChainWriter(sqlite3 *db, ChainRows unlinked)
    : db_(db), unlinked_(std::move(unlinked)) {
    sqlite3_update_hook(db_, UpdateHook, this);
}

ChainWriter::~ChainWriter() {
    sqlite3_update_hook(db_, nullptr, nullptr);
    for (auto &[sql, statement] : statements_)
        sqlite3_finalize(statement);
}

sqlite3_stmt *ChainWriter::Prepared(const std::string &sql) {
    sqlite3_stmt *&statement = statements_[sql];
    if (!statement)
        sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    else
        sqlite3_reset(statement);
    return statement;
}

void ChainWriter::Begin() {
    pending_ = {};
}

namespace {
void Merge(ChainRows &into, const ChainRows &from) {
    into.readings.insert(into.readings.end(), from.readings.begin(), from.readings.end());
    into.seconds.insert(into.seconds.end(), from.seconds.begin(), from.seconds.end());
    for (const auto &[table, rowids] : from.inserted)
        into.inserted[table].insert(into.inserted[table].end(), rowids.begin(), rowids.end());
    for (const auto &[table, rowids] : from.updated)
        into.updated[table].insert(rowids.begin(), rowids.end());
}
} // namespace

void ChainWriter::Committed() {
    Merge(unlinked_, pending_);
    pending_ = {};
}

void ChainWriter::Changed(int op, const char *table, int64_t rowid) {
    const std::string name = table;
    if (name == "chain")
        return;
    if (op == SQLITE_INSERT)
        pending_.inserted[name].push_back(rowid);
    // A row may be inserted with a cell the writer sets later already set.
    if ((op == SQLITE_INSERT || op == SQLITE_UPDATE) && !MutableColumns(name).empty())
        pending_.updated[name].insert(rowid);
}

bool ChainWriter::Seal(int64_t run, int64_t t, std::string &error, std::string *hashOut,
                       int64_t *seqOut) {
    // This transaction's rows with those of the earlier ones since the last link.
    ChainRows w = unlinked_;
    Merge(w, pending_);
    if (w.Empty())
        return true;
    std::string covers, rows, sets;
    for (const char *name : kTables) {
        const std::string table = name;
        Cover cover{table, {}, 0, {}};
        if (table == "readings" || table == "seconds") {
            const auto &times = table == "readings" ? w.readings : w.seconds;
            if (times.empty())
                continue;
            const auto [low, high] = std::minmax_element(times.begin(), times.end());
            cover.ranges = {{*low, *high}};
        } else {
            auto found = w.inserted.find(table);
            if (found == w.inserted.end())
                continue;
            cover.ranges = RangesOf(found->second);
        }
        std::string text;
        ReadRows(Prepared(Select(table)), table, run, cover.ranges, text, cover.count);
        cover.digest = Sha256Hex(text).substr(0, 8);
        covers += CoverLine(cover);
        rows += text;
    }
    for (const char *name : kTables) {
        auto found = w.updated.find(name);
        if (found != w.updated.end())
            for (int64_t rowid : found->second)
                sets += SetsLine(Prepared(SetsSql(name)), name, rowid);
    }
    int64_t seq = run == 0 ? 0 : 1;
    std::string prev = ZeroHash();
    if (lastRun_ == run && !lastHash_.empty()) {
        seq = lastSeq_ + 1;
        prev = lastHash_;
    } else {
        sqlite3_stmt *last =
            Prepared("SELECT seq, hash FROM chain WHERE run = ? ORDER BY seq DESC LIMIT 1");
        sqlite3_bind_int64(last, 1, run);
        if (sqlite3_step(last) == SQLITE_ROW) {
            seq = sqlite3_column_int64(last, 0) + 1;
            prev = Hex(static_cast<const unsigned char *>(sqlite3_column_blob(last, 1)),
                       size_t(sqlite3_column_bytes(last, 1)));
        }
        sqlite3_reset(last);
    }
    const std::string hash = Sha256Hex(LinkText(run, seq, t, prev, covers, sets, rows));
    const std::string bytes = Unhex(hash);
    sqlite3_stmt *insert =
        Prepared("INSERT INTO chain (run, seq, t, covers, sets, hash) VALUES (?, ?, ?, ?, ?, ?)");
    sqlite3_bind_int64(insert, 1, run);
    sqlite3_bind_int64(insert, 2, seq);
    sqlite3_bind_int64(insert, 3, t);
    sqlite3_bind_text(insert, 4, covers.c_str(), int(covers.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 5, sets.c_str(), int(sets.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 6, bytes.data(), int(bytes.size()), SQLITE_STATIC);
    const bool inserted = insert && sqlite3_step(insert) == SQLITE_DONE;
    if (insert)
        sqlite3_reset(insert);
    if (!inserted) {
        error = sqlite3_errmsg(db_);
        return false;
    }
    lastRun_ = run;
    lastSeq_ = seq;
    lastHash_ = hash;
    if (hashOut)
        *hashOut = hash;
    if (seqOut)
        *seqOut = seq;
    unlinked_ = pending_ = {};
    return true;
}

std::vector<OpenRun> OpenRuns(sqlite3 *db) {
    std::vector<OpenRun> open;
    Query q = Prepare(db, "SELECT id, coalesce(host, ''), coalesce(pid, 0) FROM runs "
                          "WHERE ended IS NULL");
    while (q && sqlite3_step(q.get()) == SQLITE_ROW)
        open.push_back({sqlite3_column_int64(q.get(), 0),
                        reinterpret_cast<const char *>(sqlite3_column_text(q.get(), 1)),
                        sqlite3_column_int64(q.get(), 2)});
    return open;
}

namespace {

// The covered rows of readings or seconds come from one pass over the
// run's rows in time order; rows between and after the links' ranges are
// rows no link covers.
class TimedRows {
  public:
    TimedRows(sqlite3 *db, const std::string &table, int64_t run)
        : table_(table),
          query_(Prepare(db, "SELECT * FROM " + table + " WHERE run = ? ORDER BY t")) {
        sqlite3_bind_int64(query_.get(), 1, run);
        Step();
    }
    // The rows in [first, last]; rows before it are uncovered.
    void Take(const Range &r, std::string &text, int64_t &count, std::vector<int64_t> &uncovered) {
        while (more_ && t_ < r.first) {
            uncovered.push_back(t_);
            Step();
        }
        while (more_ && t_ <= r.last) {
            AppendRow(text, table_, query_.get());
            ++count;
            Step();
        }
    }
    void Rest(std::vector<int64_t> &uncovered) {
        while (more_) {
            uncovered.push_back(t_);
            Step();
        }
    }

  private:
    void Step() {
        more_ = query_ && sqlite3_step(query_.get()) == SQLITE_ROW;
        if (more_)
            t_ = sqlite3_column_int64(query_.get(), 0);
    }
    std::string table_;
    Query query_;
    bool more_ = false;
    int64_t t_ = 0;
};

std::string Time(int64_t ms) {
    return IsoLocalTime(ms);
}

std::string Plural(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// The time column by which a rowid table's row falls in a period.
const char *TimeColumn(const std::string &table) {
    if (table == "runs" || table == "recordings" || table == "pauses")
        return "started";
    return "t";
}

// The time by which a rowid table's row unlinked after a run's last link
// is judged: when it was written, about.
const char *TailTime(const std::string &table) {
    if (table == "recordings" || table == "pauses")
        return "ended";
    if (table == "runs")
        return "started";
    return "t";
}

struct RunSpan {
    int64_t id = 0, started = 0, ended = 0, follows = 0;
    bool open = false;
    int64_t first = 0, last = 0; // of its readings
    bool readings = false;
};

} // namespace

ChainCheck VerifyChain(sqlite3 *db, std::optional<int64_t> from, std::optional<int64_t> to,
                       const std::set<int64_t> &running) {
    ChainCheck check;
    check.schemaVersion = UserVersion(db);
    if (!HasTable(db, "chain"))
        return check;
    check.chained = true;
    auto &faults = check.faults;

    // Where the chain began.
    std::map<std::string, int64_t> before;
    const std::vector<Link> zero = LinksOf(db, 0);
    if (zero.empty() || zero.front().seq != 0) {
        faults.push_back("chain: its first link (chain 0, seq 0) is missing");
    } else {
        std::istringstream in(zero.front().covers);
        std::string table, op;
        int64_t limit;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            if (words >> table >> op >> limit && op == "<=")
                before[table] = limit;
        }
        if (Sha256Hex(LinkText(0, 0, 0, ZeroHash(), zero.front().covers, "", "")) !=
            zero.front().hash)
            faults.push_back("chain: its first link (chain 0, seq 0) was altered");
    }
    const int64_t lastOldRun = before["runs"];

    std::vector<RunSpan> spans;
    {
        Query q = Prepare(db, "SELECT id, started, ended, follows, (SELECT min(t) FROM readings "
                              "WHERE run = runs.id), (SELECT max(t) FROM readings WHERE run = "
                              "runs.id) FROM runs ORDER BY id");
        while (q && sqlite3_step(q.get()) == SQLITE_ROW) {
            RunSpan s;
            s.id = sqlite3_column_int64(q.get(), 0);
            s.started = sqlite3_column_int64(q.get(), 1);
            s.open = sqlite3_column_type(q.get(), 2) == SQLITE_NULL;
            s.ended = sqlite3_column_int64(q.get(), 2);
            s.follows = sqlite3_column_int64(q.get(), 3);
            s.readings = sqlite3_column_type(q.get(), 4) != SQLITE_NULL;
            s.first = sqlite3_column_int64(q.get(), 4);
            s.last = sqlite3_column_int64(q.get(), 5);
            spans.push_back(s);
        }
    }
    auto inPeriod = [&](int64_t first, int64_t last) {
        return (!to || first < *to) && (!from || last >= *from);
    };

    // Every chain to check: chain 0 and the runs in the period.
    std::vector<int64_t> chains{0};
    for (const RunSpan &s : spans) {
        if (s.id <= lastOldRun) {
            ++check.unchainedRuns;
            continue;
        }
        const int64_t end = std::max({s.started, s.open ? s.last : s.ended, s.last});
        if (inPeriod(s.started, end))
            chains.push_back(s.id);
    }
    {
        // Links of runs that have no row (deleted, or the chain of a
        // run never written) are checked as well.
        Query q = Prepare(db, "SELECT DISTINCT run FROM chain WHERE run NOT IN (SELECT id FROM "
                              "runs) AND run <> 0");
        while (q && sqlite3_step(q.get()) == SQLITE_ROW) {
            const int64_t run = sqlite3_column_int64(q.get(), 0);
            faults.push_back("runs: run " + std::to_string(run) +
                             " has links in the chain but no row (deleted)");
            chains.push_back(run);
        }
    }

    std::map<std::string, std::set<int64_t>> covered; // rowids by table
    std::map<std::pair<std::string, int64_t>, std::string> lastSets;
    // Open runs and the rows after their last link that may be their
    // unsynced commits, by table (t or rowid).
    struct Tail {
        int64_t run, linked; // the last link's time
        bool running;
        std::map<std::string, std::vector<int64_t>> rows;
    };
    std::vector<Tail> tails;
    for (int64_t run : chains) {
        const std::vector<Link> links = LinksOf(db, run);
        const RunSpan *span = nullptr;
        for (const RunSpan &s : spans)
            if (s.id == run)
                span = &s;
        if (run != 0 && links.empty()) {
            faults.push_back("run " + std::to_string(run) + " (started " +
                             Time(span ? span->started : 0) +
                             ") has no chain: its rows were not written by the monitor, or its "
                             "links were deleted");
            continue;
        }
        if (run != 0)
            ++check.runs;
        TimedRows readings(db, "readings", run), seconds(db, "seconds", run);
        std::map<std::string, std::vector<int64_t>> uncovered;
        std::set<std::string> reported; // one fault per table and run
        std::string prev = ZeroHash();
        int64_t expected = run == 0 ? 0 : 1;
        for (const Link &link : links) {
            if (run == 0 && link.seq == 0) {
                prev = link.hash;
                expected = 1;
                continue;
            }
            ++check.links;
            if (link.seq != expected)
                faults.push_back("chain of run " + std::to_string(run) + ": " +
                                 (link.seq > expected
                                      ? "links " + std::to_string(expected) + " to " +
                                            std::to_string(link.seq - 1) + " are missing"
                                      : "link " + std::to_string(link.seq) + " out of order") +
                                 " (before the commit of " + Time(link.t) + ")");
            expected = link.seq + 1;
            std::string rows;
            bool rowsMatch = true;
            for (const Cover &cover : ParseCovers(link.covers)) {
                std::string text;
                int64_t count = 0;
                if (cover.table == "readings" || cover.table == "seconds") {
                    for (const Range &r : cover.ranges)
                        (cover.table == "readings" ? readings : seconds)
                            .Take(r, text, count, uncovered[cover.table]);
                } else {
                    ReadRows(db, cover.table, run, cover.ranges, text, count);
                    for (const Range &r : cover.ranges)
                        for (int64_t id = r.first; id <= r.last; ++id)
                            covered[cover.table].insert(id);
                }
                check.rows += count;
                rows += text;
                if (count == cover.count && Sha256Hex(text).substr(0, 8) == cover.digest)
                    continue;
                rowsMatch = false;
                if (!reported.insert(cover.table).second)
                    continue;
                const int64_t at = cover.ranges.empty() ? link.t : cover.ranges.front().first;
                const std::string where =
                    Timed(cover.table) ? "at " + Time(at) : "row " + std::to_string(at);
                const std::string what = count < cover.count   ? "a row deleted"
                                         : count > cover.count ? "a row inserted"
                                                               : "a row changed";
                faults.push_back(cover.table + " " + where + " (run " + std::to_string(run) +
                                 ", the commit of " + Time(link.t) +
                                 ") no longer matches the chain: " + what);
            }
            {
                std::istringstream in(link.sets);
                std::string line;
                while (std::getline(in, line)) {
                    const auto bar = line.find('|');
                    const auto eq = line.find("=i", bar);
                    const auto end = line.find('|', bar + 1);
                    if (bar == std::string::npos || eq == std::string::npos)
                        continue;
                    try {
                        const int64_t rowid = std::stoll(line.substr(eq + 2, end - eq - 2));
                        lastSets[{line.substr(0, bar), rowid}] = line + '\n';
                    } catch (...) {
                    }
                }
            }
            if (Sha256Hex(LinkText(run, link.seq, link.t, prev, link.covers, link.sets, rows)) !=
                    link.hash &&
                rowsMatch)
                faults.push_back("chain of run " + std::to_string(run) + ": link " +
                                 std::to_string(link.seq) + " (" + Time(link.t) +
                                 ") was altered or does not follow the link before it");
            prev = link.hash;
        }
        // After the last link: the commits since the last synced one, when
        // the run is open and they are no later than those could be.
        std::map<std::string, std::vector<int64_t>> after;
        readings.Rest(after["readings"]);
        seconds.Rest(after["seconds"]);
        const bool open = run != 0 && span && span->open && !links.empty();
        if (open)
            tails.push_back({run, links.back().t, running.count(run) > 0, {}});
        for (auto &[table, times] : after)
            for (int64_t t : times)
                if (open && t <= links.back().t + kUnlinkedTailMs)
                    tails.back().rows[table].push_back(t);
                else
                    uncovered[table].push_back(t);
        for (const auto &[table, times] : uncovered)
            if (!times.empty() && run != 0)
                faults.push_back(table + " at " + Time(times.front()) + " (run " +
                                 std::to_string(run) + ") no link covers: " +
                                 Plural(int64_t(times.size()), "row", "rows") + " inserted");
    }

    // Rows of the rowid tables no link covers, in the period.
    for (const char *name : kRowidTables) {
        const std::string table = name;
        std::string sql = "SELECT rowid, " + std::string(TimeColumn(table)) + " FROM " + table +
                          " WHERE rowid > ?1";
        if (from)
            sql += std::string(" AND ") + TimeColumn(table) + " >= ?2";
        if (to)
            sql += std::string(" AND ") + TimeColumn(table) + " < ?3";
        Query q = Prepare(db, sql + " ORDER BY rowid");
        sqlite3_bind_int64(q.get(), 1, before[table]);
        sqlite3_bind_int64(q.get(), 2, from.value_or(0));
        sqlite3_bind_int64(q.get(), 3, to.value_or(0));
        const int64_t lastCovered = covered[table].empty() ? 0 : *covered[table].rbegin();
        Query when = Prepare(db, std::string("SELECT ") + TailTime(table) + " FROM " + table +
                                     " WHERE rowid = ?");
        int64_t count = 0, first = 0, firstT = 0;
        while (q && sqlite3_step(q.get()) == SQLITE_ROW) {
            const int64_t rowid = sqlite3_column_int64(q.get(), 0);
            if (covered[table].count(rowid))
                continue;
            // Written after every link of its table, at the time of an open
            // run's unsynced commits: one of them.
            if (rowid > lastCovered && when) {
                sqlite3_bind_int64(when.get(), 1, rowid);
                const int64_t t = sqlite3_step(when.get()) == SQLITE_ROW
                                      ? sqlite3_column_int64(when.get(), 0)
                                      : 0;
                sqlite3_reset(when.get());
                auto tail = std::find_if(tails.begin(), tails.end(), [&](const Tail &tail) {
                    return t >= tail.linked - kUnlinkedTailMs && t <= tail.linked + kUnlinkedTailMs;
                });
                if (tail != tails.end()) {
                    tail->rows[table].push_back(rowid);
                    continue;
                }
            }
            if (count++ == 0) {
                first = rowid;
                firstT = sqlite3_column_int64(q.get(), 1);
            }
        }
        if (count > 0)
            faults.push_back(table + " row " + std::to_string(first) + " of " + Time(firstT) +
                             ": no link covers it (" + Plural(count, "row", "rows") + " inserted)");
    }
    // The cells set after the insert are as the last link that set them says.
    for (const char *name : {"runs", "recordings"}) {
        const std::string table = name;
        Query q = Prepare(db, "SELECT rowid FROM " + table + " WHERE rowid > ?");
        sqlite3_bind_int64(q.get(), 1, before[table]);
        while (q && sqlite3_step(q.get()) == SQLITE_ROW) {
            const int64_t rowid = sqlite3_column_int64(q.get(), 0);
            if (!covered[table].count(rowid))
                continue; // named above, or out of the period
            const std::string now = SetsLine(db, table, rowid);
            auto found = lastSets.find({table, rowid});
            const std::string expected = found != lastSets.end()
                                             ? found->second
                                             : table + "|rowid=i" + std::to_string(rowid) + "\n";
            if (now != expected)
                faults.push_back(table + " row " + std::to_string(rowid) + ": " +
                                 (table == "runs" ? "its end, line or port" : "its peaks") +
                                 " no longer match the chain (changed)");
        }
    }
    // A run that stopped without closing ends with its last link; what its
    // unsynced commits wrote after it is named with it, not as inserted. A
    // running one's are not linked yet.
    for (const Tail &tail : tails) {
        int64_t rows = 0;
        for (const auto &[table, list] : tail.rows)
            rows += int64_t(list.size());
        if (tail.running) {
            check.unlinkedRows += rows;
            continue;
        }
        const std::vector<Link> links = LinksOf(db, tail.run);
        const RunSpan *span = nullptr;
        for (const RunSpan &s : spans)
            if (s.id == tail.run)
                span = &s;
        std::string ending = "run " + std::to_string(tail.run) + " (started " +
                             Time(span ? span->started : 0) + "): the chain ends at link " +
                             std::to_string(links.back().seq) + " of " + Time(tail.linked) +
                             " and the run has no end: it stopped without closing (a crash, a kill "
                             "or a power cut)";
        if (rows > 0) {
            std::string what;
            for (const auto &[table, list] : tail.rows)
                what += (what.empty() ? "" : ", ") + Plural(int64_t(list.size()), "row", "rows") +
                        " of " + table;
            ending += "; " + what + " came after that link, from the commits since its last " +
                      "synced one, and no link covers them";
        }
        check.endings.push_back(ending + "; that is not a sign of tampering");
    }

    // No two runs measured at once, unless one continues the other.
    std::vector<const RunSpan *> measured;
    for (const RunSpan &s : spans)
        if (s.readings && inPeriod(s.first, s.last))
            measured.push_back(&s);
    std::sort(measured.begin(), measured.end(),
              [](const RunSpan *a, const RunSpan *b) { return a->first < b->first; });
    for (size_t i = 1; i < measured.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            const RunSpan &a = *measured[j], &b = *measured[i];
            if (b.first <= a.last && b.follows != a.id && a.follows != b.id)
                faults.push_back("runs " + std::to_string(a.id) + " and " + std::to_string(b.id) +
                                 " have readings at the same time (" + Time(b.first) + " to " +
                                 Time(std::min(a.last, b.last)) + ")");
        }
    return check;
}

} // namespace store
