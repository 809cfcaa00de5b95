#include "store.h"

#include <charconv>
#include <cstdio>

#include <sqlite3.h>

#include "schema.h"
#include "sha256.h"
#include "time_text.h"

namespace store {
namespace {
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Once a second: a crash loses at most the last second, and the database
// is touched once a second, not once a tick. Also the pace of retries.
constexpr auto kCommitEvery = 1s;
// Every tenth commit also reaches the disk itself (fsync), so a power cut
// loses at most about ten seconds; the other commits survive a crash of the
// program but not of the machine.
constexpr int kSyncEvery = 10;
constexpr size_t kDescriptionMax = 256;

int64_t WallNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// One statement, bound by position from 1 on, finalised at the end.
class Statement {
  public:
    Statement(sqlite3 *db, const char *sql, unsigned flags = 0) {
        sqlite3_prepare_v3(db, sql, -1, flags, &statement_, nullptr);
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &Bind(int64_t value) {
        sqlite3_bind_int64(statement_, ++index_, value);
        return *this;
    }
    Statement &Bind(double value) {
        sqlite3_bind_double(statement_, ++index_, value);
        return *this;
    }
    Statement &Bind(const std::string &value) {
        sqlite3_bind_text(statement_, ++index_, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &BindNull() {
        sqlite3_bind_null(statement_, ++index_);
        return *this;
    }
    // Runs it to the end, ready to be bound and run again; true when it ran.
    bool Run() {
        const bool done = statement_ && sqlite3_step(statement_) == SQLITE_DONE;
        sqlite3_reset(statement_);
        index_ = 0;
        return done;
    }

  private:
    sqlite3_stmt *statement_ = nullptr;
    int index_ = 0;
};

namespace {

bool Execute(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string OneDecimal(double value) {
    char digits[32];
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(digits, end) : "?";
}

const char *TriggerName(Trigger trigger) {
    return trigger == Trigger::Automatic ? "auto" : "manual";
}

} // namespace

Store::Store(const std::string &directory, RunInfo run, Describe describe, Say say)
    : directory_(directory), run_(std::move(run)), describe_(std::move(describe)),
      say_(say ? std::move(say)
               : [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }) {
    writer_ = std::thread([this] { Run(); });
}

Store::~Store() {
    Close(WallNowMs());
}

void Store::Close(int64_t t, std::chrono::milliseconds patience) {
    if (closed_)
        return;
    closed_ = true;
    Push(RunEnd{t});
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        giveUpAt_ = SteadyClock::now() + patience;
    }
    wake_.notify_one();
    writer_.join();
}

std::string Store::Trouble() const {
    std::lock_guard lock(troubleMutex_);
    return trouble_;
}

// No wake-up: the writer comes for the queue once a second.
void Store::Push(Entry entry) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(entry));
}

void Store::ReadingTaken(int64_t t, int16_t raw, double) {
    // The level follows from the byte; the table computes it.
    Push(Reading{t, raw});
}

void Store::RecordingStarted(int64_t t, const std::string &file, Trigger trigger, int threshold) {
    Push(Event{t, "recording",
               file + " started (" + TriggerName(trigger) + ", threshold " +
                   std::to_string(threshold) + " dB(A))"});
}

void Store::RecordingPaused(int64_t t) {
    Push(PauseMark{t, true});
}

void Store::RecordingResumed(int64_t t) {
    Push(PauseMark{t, false});
}

void Store::RecordingEnded(const RecordingSummary &recording) {
    Push(Ended{recording, {}, {}});
}

void Store::PortOpened(int64_t t, const std::string &spec, bool opened) {
    Push(Event{t, "port", spec + (opened ? " opened" : " not opened")});
    if (opened)
        Push(PortOpen{t, spec});
}

void Store::ThresholdChanged(int64_t t, int threshold) {
    Push(Event{t, "threshold", std::to_string(threshold) + " dB(A)"});
}

void Store::Run() {
    auto next = SteadyClock::now() + kCommitEvery;
    bool hurried = false; // the first wake-up after Close comes at once
    for (;;) {
        std::deque<Entry> incoming;
        bool stopping;
        {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next, [this, &hurried] { return stopping_ && !hurried; });
            incoming.swap(queue_);
            stopping = stopping_;
        }
        next = SteadyClock::now() + kCommitEvery;
        hurried = stopping;
        Take(incoming);
        if (!held_.empty())
            Write();
        if (stopping && (held_.empty() || SteadyClock::now() >= giveUpAt_))
            break;
    }
    if (!held_.empty())
        say_("schallwarte: " + std::to_string(heldReadings_) + " readings and the events since " +
             IsoLocalTime(troubleSince_) + " could not be written to " + kDatabaseName);
    CloseDatabase();
}

void Store::CloseDatabase() {
    begin_.reset();
    commit_.reset();
    insertReading_.reset();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Pauses go with their recording, and a saved file is described and hashed
// here, once, before the values wait for the database.
void Store::Take(std::deque<Entry> &incoming) {
    for (Entry &entry : incoming) {
        if (auto *mark = std::get_if<PauseMark>(&entry)) {
            if (mark->paused)
                pauses_.push_back({mark->t, 0});
            else if (!pauses_.empty() && pauses_.back().ended == 0)
                pauses_.back().ended = mark->t;
            Hold(Event{mark->t, "recording", mark->paused ? "paused" : "resumed"});
            continue;
        }
        if (auto *ended = std::get_if<Ended>(&entry)) {
            if (!pauses_.empty() && pauses_.back().ended == 0)
                pauses_.back().ended = ended->summary.ended;
            ended->pauses.swap(pauses_);
            pauses_.clear();
            if (ended->summary.saved) {
                const std::string path = directory_ + "/" + ended->summary.file;
                if (describe_ && !describe_(path, DescriptionOf(ended->summary)))
                    Hold(Event{ended->summary.ended, "recording",
                               ended->summary.file + ": description not written"});
                ended->sha256 = FileSha256(path);
                if (ended->summary.silent)
                    Hold(Event{ended->summary.ended, "recording",
                               ended->summary.file +
                                   ": the input delivered no audio (the file is silence)"});
            }
        }
        Hold(std::move(entry));
    }
}

void Store::Hold(Entry entry) {
    const bool reading = std::holds_alternative<Reading>(entry);
    held_.push_back(std::move(entry));
    if (!reading || ++heldReadings_ <= kMaxHeldReadings)
        return;
    // Too long without the database: the oldest reading goes.
    for (auto it = held_.begin(); it != held_.end(); ++it)
        if (std::holds_alternative<Reading>(*it)) {
            held_.erase(it);
            --heldReadings_;
            ++droppedReadings_;
            break;
        }
}

std::string Store::DescriptionOf(const RecordingSummary &summary) const {
    std::string text = std::string("Ausloeser: ") + TriggerName(summary.trigger) +
                       "; Schwelle: " + std::to_string(summary.threshold) + " dB(A)";
    if (summary.readings > 0)
        text += "; LAmax: " + OneDecimal(summary.lmax) +
                " dB(A); LAeq: " + OneDecimal(summary.laeq) + " dB(A)";
    return text.substr(0, kDescriptionMax);
}

bool Store::Write() {
    std::string error;
    const std::string path = directory_ + "/" + kDatabaseName;
    if (!db_ && !(db_ = OpenForWriting(path, error))) {
        WentWrong(error);
        return false;
    }
    if (!begin_) {
        // Kept from commit to commit: a tick's row is not worth a parse.
        begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE", SQLITE_PREPARE_PERSISTENT);
        commit_ = std::make_unique<Statement>(db_, "COMMIT", SQLITE_PREPARE_PERSISTENT);
        insertReading_ = std::make_unique<Statement>(
            db_, "INSERT OR IGNORE INTO readings (t, run, raw) VALUES (?, ?, ?)",
            SQLITE_PREPARE_PERSISTENT);
    }
    const bool sync = commits_ % kSyncEvery == 0;
    if (sync)
        Execute(db_, "PRAGMA synchronous = FULL");
    if (!begin_->Run()) {
        WentWrong(sqlite3_errmsg(db_));
        return false;
    }
    bool ok = true;
    int64_t run = runId_;
    if (run == 0) {
        Statement insert(db_, "INSERT INTO runs (started, host, pid) VALUES (?, ?, ?)");
        ok = insert.Bind(run_.started).Bind(run_.host).Bind(int64_t(run_.pid)).Run();
        run = sqlite3_last_insert_rowid(db_);
    }
    {
        Statement &reading = *insertReading_;
        for (const Entry &entry : held_) {
            if (!ok)
                break;
            if (auto *r = std::get_if<Reading>(&entry)) {
                ok = reading.Bind(r->t).Bind(run).Bind(int64_t(r->raw)).Run();
            } else if (auto *e = std::get_if<Event>(&entry)) {
                Statement insert(db_,
                                 "INSERT INTO events (t, run, kind, detail) VALUES (?, ?, ?, ?)");
                ok = insert.Bind(e->t).Bind(run).Bind(e->kind).Bind(e->detail).Run();
            } else if (auto *p = std::get_if<PortOpen>(&entry)) {
                Statement update(db_, "UPDATE runs SET port = ? WHERE id = ?");
                ok = update.Bind(p->spec).Bind(run).Run();
            } else if (auto *end = std::get_if<RunEnd>(&entry)) {
                Statement update(db_, "UPDATE runs SET ended = ? WHERE id = ?");
                ok = update.Bind(end->t).Bind(run).Run();
            } else if (auto *ended = std::get_if<Ended>(&entry)) {
                const RecordingSummary &s = ended->summary;
                if (!s.saved) {
                    Statement insert(
                        db_,
                        "INSERT INTO events (t, run, kind, detail) VALUES (?, ?, 'recording', ?)");
                    ok = insert.Bind(s.ended).Bind(run).Bind(s.file + " not saved").Run();
                    continue;
                }
                Statement insert(db_, "INSERT INTO recordings (file, started, ended, trigger, "
                                      "threshold, lmax, laeq, sha256, paused_ms, run, readings) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
                insert.Bind(s.file)
                    .Bind(s.started)
                    .Bind(s.ended)
                    .Bind(std::string(TriggerName(s.trigger)))
                    .Bind(int64_t(s.threshold));
                if (s.readings > 0)
                    insert.Bind(s.lmax).Bind(s.laeq);
                else
                    insert.BindNull().BindNull();
                if (ended->sha256.empty())
                    insert.BindNull();
                else
                    insert.Bind(ended->sha256);
                ok = insert.Bind(s.pausedMs).Bind(run).Bind(int64_t(s.readings)).Run();
                const int64_t id = sqlite3_last_insert_rowid(db_);
                for (const Pause &pause : ended->pauses) {
                    if (!ok)
                        break;
                    Statement p(db_,
                                "INSERT INTO pauses (recording, started, ended) VALUES (?, ?, ?)");
                    ok = p.Bind(id).Bind(pause.started).Bind(pause.ended).Run();
                }
            }
        }
    }
    const bool recovering = !keeping_;
    if (ok && recovering) {
        std::string detail = "not kept from " + IsoLocalTime(troubleSince_) + " to " +
                             IsoLocalTime(WallNowMs()) + ": " + lastTrouble_;
        if (droppedReadings_ > 0)
            detail += "; " + std::to_string(droppedReadings_) + " readings dropped";
        Statement insert(db_,
                         "INSERT INTO events (t, run, kind, detail) VALUES (?, ?, 'store', ?)");
        ok = insert.Bind(WallNowMs()).Bind(run).Bind(detail).Run();
    }
    if (!ok || !commit_->Run()) {
        WentWrong(sqlite3_errmsg(db_));
        return false;
    }
    if (sync)
        Execute(db_, "PRAGMA synchronous = NORMAL");
    ++commits_;
    runId_ = run;
    held_.clear();
    heldReadings_ = 0;
    if (recovering) {
        droppedReadings_ = 0;
        {
            std::lock_guard lock(troubleMutex_);
            trouble_.clear();
        }
        keeping_ = true;
        say_(std::string("schallwarte: the record is kept in ") + kDatabaseName + " again");
    }
    return true;
}

void Store::WentWrong(const std::string &why) {
    if (db_) {
        Execute(db_, "ROLLBACK");
        CloseDatabase();
    }
    lastTrouble_ = why;
    if (!keeping_)
        return;
    troubleSince_ = WallNowMs();
    {
        std::lock_guard lock(troubleMutex_);
        trouble_ = why;
    }
    keeping_ = false;
    say_(std::string("schallwarte: the record is not being kept in ") + kDatabaseName + " (" + why +
         "); polling and recording go on");
}

} // namespace store
