#include "store.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <sqlite3.h>

#include "audio_length.h"
#include "chain.h"
#include "marks.h"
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
// Every tenth commit also reaches the disk itself (fsync, on the syncer's
// thread: a slow disk never holds up the commits), so a power cut loses at
// most about ten seconds and the sync's time; the other commits survive a
// crash of the program but not of the machine.
constexpr int kSyncEvery = 10;
constexpr size_t kDescriptionMax = 256;
constexpr auto kBusyPatience = 5s;

template <typename Identity> Identity IdentityOf(const std::string &path) {
    struct stat found {};
    if (stat(path.c_str(), &found) != 0)
        return {};
    return {uint64_t(found.st_dev), uint64_t(found.st_ino)};
}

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
    sqlite3_stmt *Raw() { return statement_; }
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

const char *SourceName(CalibrationSource source) {
    switch (source) {
    case CalibrationSource::Calibrate:
        return "calibrate";
    case CalibrationSource::Settings:
        return "settings";
    case CalibrationSource::Default:
        return "default";
    case CalibrationSource::None:
        break;
    }
    return nullptr;
}

// The serial meter's level of a byte, -25.5 for no answer (-1), as the first
// version of the table computed it for every row.
double SerialLevelOf(int16_t raw) {
    return (raw - 50) / 2.0;
}

// The 30 bands as a JSON array, one decimal each; null for a band with no
// finite level (digital silence).
std::string BandsJson(const std::array<double, 30> &bands) {
    std::string json = "[";
    for (size_t i = 0; i < bands.size(); ++i) {
        if (i)
            json += ',';
        json += std::isfinite(bands[i]) ? OneDecimal(bands[i]) : "null";
    }
    return json + "]";
}

} // namespace

std::string ChainLine(const Store::Published &link) {
    return "schallwarte: run " + std::to_string(link.run) + (link.last ? " ends" : " begins") +
           " with link " + std::to_string(link.seq) + " of its chain, " + link.hash;
}

Store::Store(const std::string &directory, RunInfo run, Describe describe, Say say, Publish publish,
             Clocks clocks)
    : directory_(directory), run_(std::move(run)), describe_(std::move(describe)),
      say_(say ? std::move(say)
               : [](const std::string &line, Said) { std::fprintf(stderr, "%s\n", line.c_str()); }),
      publish_(publish ? std::move(publish)
                       : [](const Published
                                &link) { std::fprintf(stderr, "%s\n", ChainLine(link).c_str()); }),
      clocks_{clocks.wall ? std::move(clocks.wall) : WallNowMs,
              clocks.steady ? std::move(clocks.steady) : [] {
                  using namespace std::chrono;
                  return int64_t(
                      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
              }},
      syncer_(directory + "/" + kDatabaseName) {
    describer_ = std::thread([this] { Describer(); });
    writer_ = std::thread([this] { Run(); });
}

// After each commit: how many pages the write-ahead log holds, for the
// syncer's checkpoint (the connection's own automatic one is off).
int Store::WalPages(void *self, sqlite3 *, const char *, int pages) {
    static_cast<Store *>(self)->walPages_ = pages;
    return SQLITE_OK;
}

// Audio to withhold goes once its figures are on the disk for good; on the
// way out the sync is waited for (no longer than Close's patience).
void Store::WithholdSynced(bool stopping) {
    while (!withholdAfter_.empty()) {
        const auto &[commit, summary] = withholdAfter_.front();
        if (syncer_.Synced() < commit) {
            if (!stopping)
                return;
            syncer_.WaitSynced(commit, giveUpAt_); // then it goes all the same
        }
        Withhold(summary);
        withholdAfter_.pop_front();
    }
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

void Store::ReadingTaken(int64_t t, const ::Reading &reading) {
    Push(Taken{t, reading});
}

void Store::SecondMeasured(const SecondFigures &second) {
    Push(second);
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
    Push(PortOpen{t, spec, opened});
}

void Store::ThresholdChanged(int64_t t, int threshold) {
    Push(Event{t, "threshold", std::to_string(threshold) + " dB(A)"});
}

void Store::MarkMade(const Mark &mark) {
    Push(mark);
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
        WatchClock();
        Take(incoming);
        Release(stopping);
        // More than one commit when the wall clock stepped back in between.
        while (!held_.empty() && Write()) {
        }
        WithholdSynced(stopping);
        if (const std::string failure = syncer_.TakeFailure(); !failure.empty())
            say_("schallwarte: " + failure, Said::Other);
        if (stopping && withholdAfter_.empty() && behind_.empty() &&
            (held_.empty() || SteadyClock::now() >= giveUpAt_))
            break;
    }
    if (!held_.empty())
        say_("schallwarte: " + std::to_string(heldReadings_) + " readings and the events since " +
                 IsoLocalTime(troubleSince_) + " could not be written to " + kDatabaseName,
             Said::Other);
    {
        std::lock_guard lock(describeMutex_);
        describeStop_ = true;
    }
    describeWake_.notify_one();
    describer_.join();
    syncer_.Stop();
    CloseDatabase();
}

// A step of the wall clock against the monotonic one of more than a second
// (set by hand, a suspend and resume, NTP stepping it) is an event.
void Store::WatchClock() {
    const int64_t wall = clocks_.wall();
    const int64_t offset = wall - clocks_.steady();
    if (clockKnown_ && std::llabs(offset - clockOffset_) > 1000) {
        const double step = double(offset - clockOffset_) / 1000;
        char text[96];
        std::snprintf(text, sizeof text, "the wall clock stepped by %+.1f s", step);
        Hold(Event{wall, "clock", text});
    }
    clockOffset_ = offset;
    clockKnown_ = true;
}

void Store::CloseDatabase() {
    // What committed transactions wrote without a link yet goes with the
    // next connection's first one.
    if (chain_)
        unlinked_ = chain_->Unlinked();
    chain_.reset();
    begin_.reset();
    commit_.reset();
    insertReading_.reset();
    insertSecond_.reset();
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// Pauses go with their recording. A saved file is described (a write and
// an fsync) and hashed on the describer's thread; what comes after it waits
// behind it, in order, but for the readings and seconds: they never wait
// for the disk.
void Store::Take(std::deque<Entry> &incoming) {
    for (Entry &entry : incoming) {
        if (auto *mark = std::get_if<PauseMark>(&entry)) {
            if (mark->paused)
                pauses_.push_back({mark->t, 0});
            else if (!pauses_.empty() && pauses_.back().ended == 0)
                pauses_.back().ended = mark->t;
            Keep(Event{mark->t, "recording", mark->paused ? "paused" : "resumed"});
            continue;
        }
        if (auto *ended = std::get_if<Ended>(&entry)) {
            if (!pauses_.empty() && pauses_.back().ended == 0)
                pauses_.back().ended = ended->summary.ended;
            ended->pauses.swap(pauses_);
            pauses_.clear();
            if (ended->summary.saved) {
                {
                    std::lock_guard lock(describeMutex_);
                    describeJobs_.push_back({directory_ + "/" + ended->summary.file,
                                             DescriptionOf(ended->summary), ended->summary});
                }
                describeWake_.notify_one();
                behind_.push_back(std::move(entry));
                continue;
            }
        }
        Keep(std::move(entry));
    }
}

void Store::Keep(Entry entry) {
    if (behind_.empty() || std::holds_alternative<Taken>(entry) ||
        std::holds_alternative<SecondFigures>(entry))
        Hold(std::move(entry));
    else
        behind_.push_back(std::move(entry));
}

// What waits behind a described recording goes on once it is; wait: for the
// describer (on the way out).
void Store::Release(bool wait) {
    while (!behind_.empty()) {
        auto *ended = std::get_if<Ended>(&behind_.front());
        if (ended && ended->summary.saved) {
            Described done;
            {
                std::unique_lock lock(describeMutex_);
                if (wait)
                    describeDone_.wait(lock, [this] { return !described_.empty(); });
                if (described_.empty())
                    return;
                done = std::move(described_.front());
                described_.pop_front();
            }
            const RecordingSummary &summary = ended->summary;
            if (!done.described)
                Hold(Event{summary.ended, "recording", summary.file + ": description not written"});
            ended->sha256 = std::move(done.sha256);
            if (!done.shortText.empty()) {
                Hold(Event{summary.ended, "recording", done.shortText});
                say_("schallwarte: " + done.shortText, Said::Other);
            }
            if (summary.silent)
                Hold(Event{summary.ended, "recording",
                           summary.file + ": the input delivered no audio (the file is silence)"});
        }
        Hold(std::move(behind_.front()));
        behind_.pop_front();
    }
}

void Store::Describer() {
    std::unique_lock lock(describeMutex_);
    for (;;) {
        describeWake_.wait(lock, [this] { return describeStop_ || !describeJobs_.empty(); });
        if (describeJobs_.empty())
            return;
        const DescribeJob job = std::move(describeJobs_.front());
        describeJobs_.pop_front();
        lock.unlock();
        Described done;
        done.described = !describe_ || describe_(job.path, job.text);
        done.sha256 = FileSha256(job.path);
        done.shortText = ShortText(job.summary, job.path);
        lock.lock();
        described_.push_back(std::move(done));
        describeDone_.notify_all();
    }
}

// A file that ended before its recording did (the disk full, the WAV size
// limit) must not pass for the whole of it: what to say, or nothing.
std::string Store::ShortText(const RecordingSummary &summary, const std::string &path) {
    const auto audio = AudioMs(path);
    const int64_t recorded = summary.ended - summary.started - summary.pausedMs;
    if (!audio || !EndedEarly(*audio, recorded))
        return {};
    return summary.file + " holds " + OneDecimal(double(*audio) / 1000) + " s of audio of the " +
           OneDecimal(double(recorded) / 1000) +
           " s recorded: the file ended early (disk full or its size limit)";
}

void Store::Hold(Entry entry) {
    const bool reading = std::holds_alternative<Taken>(entry);
    const bool second = std::holds_alternative<SecondFigures>(entry);
    held_.push_back(std::move(entry));
    // Too long without the database: the oldest reading or second goes.
    if (reading && ++heldReadings_ > kMaxHeldReadings) {
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (std::holds_alternative<Taken>(*it)) {
                held_.erase(it);
                --heldReadings_;
                ++droppedReadings_;
                break;
            }
    } else if (second && ++heldSeconds_ > kMaxHeldSeconds) {
        for (auto it = held_.begin(); it != held_.end(); ++it)
            if (std::holds_alternative<SecondFigures>(*it)) {
                held_.erase(it);
                --heldSeconds_;
                ++droppedSeconds_;
                break;
            }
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

// The path still names the file opened; else what it took since the last
// check waits again for a new one.
bool Store::StillTheFileOpened() {
    struct stat now {};
    const std::string path = directory_ + "/" + kDatabaseName;
    if (IdentityOf<Identity>(path) == opened_) {
        unchecked_.clear();
        return true;
    }
    const std::string what = stat(path.c_str(), &now) != 0 ? std::strerror(errno)
                             : S_ISREG(now.st_mode)        ? "another file stands there"
                                                           : "something else stands there";
    replaced_ = true;
    say_(std::string("schallwarte: ") + kDatabaseName + " was deleted or replaced while in use (" +
             what + "); the record goes on in a new " + kDatabaseName + " where the path is free",
         Said::Replaced);
    Hold(Event{WallNowMs(), "store",
               std::string(kDatabaseName) + " deleted or replaced while in use (" + what +
                   "): what it held before is not in this file"});
    return false;
}

void Store::Reopen() {
    CloseDatabase();
    // Its write-ahead log and index are of the file lost: left beside a
    // new file they would be taken for its own. Only ours, by inode.
    const std::string path = directory_ + "/" + kDatabaseName;
    if (wal_.inode != 0 && IdentityOf<Identity>(path + "-wal") == wal_)
        unlink((path + "-wal").c_str());
    if (shm_.inode != 0 && IdentityOf<Identity>(path + "-shm") == shm_)
        unlink((path + "-shm").c_str());
    wal_ = shm_ = {};
    runId_ = 0; // a run row of its own in the new file
    commits_ = 0;
    unlinked_ = {};                           // rows of the file lost
    lastReadingT_ = lastSecondT_ = INT64_MIN; // and a chain of its own
    published_ = false;
    for (auto it = unchecked_.rbegin(); it != unchecked_.rend(); ++it) {
        if (std::holds_alternative<Taken>(*it))
            ++heldReadings_;
        else if (std::holds_alternative<SecondFigures>(*it))
            ++heldSeconds_;
        held_.push_front(std::move(*it));
    }
    unchecked_.clear();
    if (!port_.empty())
        held_.push_front(PortOpen{run_.started, port_, true});
}

bool Store::Write() {
    std::string error;
    const std::string path = directory_ + "/" + kDatabaseName;
    if (db_ && !StillTheFileOpened())
        Reopen();
    if (!db_) {
        if (!(db_ = OpenForWriting(path, error, WaitWhileBusy, this))) {
            WentWrong(error);
            return false;
        }
        opened_ = IdentityOf<Identity>(path);
        wal_ = shm_ = {};
        sqlite3_wal_hook(db_, WalPages, this);
    }
    if (!begin_) {
        // Kept from commit to commit: a tick's row is not worth a parse.
        begin_ = std::make_unique<Statement>(db_, "BEGIN IMMEDIATE", SQLITE_PREPARE_PERSISTENT);
        commit_ = std::make_unique<Statement>(db_, "COMMIT", SQLITE_PREPARE_PERSISTENT);
        // A tick already there is kept once; any other fault (a NOT NULL
        // column of a table not ours) is one, not a row silently dropped.
        insertReading_ = std::make_unique<Statement>(
            db_,
            "INSERT INTO readings (t, run, raw, level, flags) VALUES (?, ?, ?, ?, ?) "
            "ON CONFLICT DO NOTHING",
            SQLITE_PREPARE_PERSISTENT);
        insertSecond_ = std::make_unique<Statement>(
            db_,
            "INSERT INTO seconds (t, run, laeq, lceq, lzeq, lafmax, lafmin, lasmax, "
            "lcpeak, lzpeak, bands) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO "
            "NOTHING",
            SQLITE_PREPARE_PERSISTENT);
    }
    // Audio to withhold goes once its figures are on the disk for good.
    const bool withholding = std::any_of(held_.begin(), held_.end(), [](const Entry &entry) {
        const auto *ended = std::get_if<Ended>(&entry);
        return ended && ended->summary.saved && ended->summary.withheld;
    });
    const bool sync = commits_ % kSyncEvery == 0 || withholding;
    if (!begin_->Run()) {
        WentWrong(sqlite3_errmsg(db_));
        return false;
    }
    if (!chain_ && run_.chained)
        chain_ = std::make_unique<ChainWriter>(db_, std::move(unlinked_));
    if (chain_)
        chain_->Begin();
    bool ok = true;
    bool ending = false;
    int64_t run = runId_;
    // Up to the first reading or second that is not later than the one
    // before it in the run: what follows goes to the next commit; when it is
    // the first, this commit begins a run that follows this one.
    size_t count = held_.size();
    bool follow = false;
    {
        int64_t reading = lastReadingT_, second = lastSecondT_;
        for (size_t i = 0; i < held_.size(); ++i) {
            const auto *r = std::get_if<Taken>(&held_[i]);
            const auto *f = std::get_if<SecondFigures>(&held_[i]);
            if ((r && r->t <= reading) || (f && f->t <= second)) {
                if (i > 0 || run == 0 || follow) {
                    count = i;
                    break;
                }
                follow = true;
                reading = second = INT64_MIN;
            }
            if (r)
                reading = r->t;
            if (f)
                second = f->t;
        }
    }
    count = std::max<size_t>(count, 1); // never a commit of nothing
    int64_t follows = 0;
    if (follow) {
        follows = run;
        run = 0;
        // The run it follows ends with its last reading, and its chain
        // with a link for what it wrote since its last one.
        Statement end(db_, "UPDATE runs SET ended = ? WHERE id = ?");
        ok = end.Bind(std::max(lastReadingT_, lastSecondT_)).Bind(follows).Run();
        std::string chainError;
        if (ok && chain_ && !chain_->Seal(follows, WallNowMs(), chainError)) {
            WentWrong(chainError);
            return false;
        }
    }
    if (run == 0) {
        Statement insert(db_, "INSERT INTO runs (started, host, pid, meter, calibration, "
                              "calibration_source, calibration_reference, clock_synced, "
                              "clock_error_ms, follows, line, port) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?10, (SELECT line FROM runs "
                              "WHERE id = ?10), (SELECT port FROM runs WHERE id = ?10))");
        insert.Bind(run_.started).Bind(run_.host).Bind(int64_t(run_.pid)).Bind(run_.meter);
        if (run_.calibration)
            insert.Bind(*run_.calibration);
        else
            insert.BindNull();
        if (const char *source = SourceName(run_.calibrationSource))
            insert.Bind(std::string(source));
        else
            insert.BindNull();
        if (run_.calibrationReference)
            insert.Bind(*run_.calibrationReference);
        else
            insert.BindNull();
        if (run_.clockSynced)
            insert.Bind(int64_t(*run_.clockSynced));
        else
            insert.BindNull();
        if (run_.clockErrorMs)
            insert.Bind(*run_.clockErrorMs);
        else
            insert.BindNull();
        if (follows)
            insert.Bind(follows);
        else
            insert.BindNull();
        ok = ok && insert.Run();
        run = sqlite3_last_insert_rowid(db_);
    }
    int64_t lastReading = follow ? INT64_MIN : lastReadingT_;
    int64_t lastSecond = follow ? INT64_MIN : lastSecondT_;
    {
        Statement &reading = *insertReading_;
        Statement &second = *insertSecond_;
        const bool serial = run_.meter == "serial";
        for (size_t i = 0; i < count; ++i) {
            const Entry &entry = held_[i];
            if (!ok)
                break;
            if (auto *r = std::get_if<Taken>(&entry)) {
                lastReading = r->t;
                const ::Reading &taken = r->reading;
                reading.Bind(r->t).Bind(run);
                if (serial) {
                    // Every row of the serial meter as the first version had
                    // it: its byte, the level of the byte, "A".
                    const int16_t raw = taken.raw < 0 ? int16_t(-1) : taken.raw;
                    reading.Bind(int64_t(raw))
                        .Bind(taken.level.value_or(SerialLevelOf(raw)))
                        .Bind(FlagsText(taken));
                } else if (taken.level) {
                    reading.BindNull().Bind(*taken.level).Bind(FlagsText(taken));
                } else {
                    reading.BindNull().BindNull().BindNull();
                }
                ok = reading.Run();
                if (ok && chain_ && sqlite3_changes(db_) > 0)
                    chain_->Reading(r->t);
            } else if (auto *f = std::get_if<SecondFigures>(&entry)) {
                lastSecond = f->t;
                second.Bind(f->t).Bind(run);
                if (f->audio) {
                    for (double figure : {f->laeq, f->lceq, f->lzeq, f->lafmax, f->lafmin,
                                          f->lasmax, f->lcpeak, f->lzpeak})
                        if (std::isfinite(figure))
                            second.Bind(figure);
                        else
                            second.BindNull();
                    second.Bind(BandsJson(f->bands));
                } else {
                    for (int i = 0; i < 9; ++i)
                        second.BindNull();
                }
                ok = second.Run();
                if (ok && chain_ && sqlite3_changes(db_) > 0)
                    chain_->Second(f->t);
                // A second may come after its recording's row: the recording
                // takes its peaks then. Only the run's last few can hold it.
                if (ok && f->audio && std::isfinite(f->lafmax) && std::isfinite(f->lcpeak)) {
                    Statement update(
                        db_, "UPDATE recordings SET lafmax = max(coalesce(lafmax, ?1), ?1), "
                             "lcpeak = max(coalesce(lcpeak, ?2), ?2) WHERE id IN (SELECT id FROM "
                             "recordings WHERE run = ?3 ORDER BY id DESC LIMIT 4) "
                             "AND started < ?4 + 1000 AND ended >= ?4");
                    ok = update.Bind(f->lafmax).Bind(f->lcpeak).Bind(run).Bind(f->t).Run();
                }
            } else if (auto *e = std::get_if<Event>(&entry)) {
                Statement insert(db_,
                                 "INSERT INTO events (t, run, kind, detail) VALUES (?, ?, ?, ?)");
                ok = insert.Bind(e->t).Bind(run).Bind(e->kind).Bind(e->detail).Run();
            } else if (auto *m = std::get_if<Mark>(&entry)) {
                Statement insert(db_, "INSERT INTO notes (t, text, kind, room, effect, witness) "
                                      "VALUES (?, ?, ?, ?, ?, ?)");
                insert.Bind(m->t);
                BindMark(insert.Raw(), 2, *m);
                ok = insert.Run();
            } else if (auto *p = std::get_if<PortOpen>(&entry)) {
                Statement update(db_, p->opened
                                          ? "UPDATE runs SET line = ?1, port = ?1 WHERE id = ?2"
                                          : "UPDATE runs SET line = ?1 WHERE id = ?2");
                ok = update.Bind(p->spec).Bind(run).Run();
                port_ = p->spec;
            } else if (auto *end = std::get_if<RunEnd>(&entry)) {
                Statement update(db_, "UPDATE runs SET ended = ? WHERE id = ?");
                ok = update.Bind(end->t).Bind(run).Run();
                ending = true;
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
                                      "threshold, lmax, laeq, sha256, paused_ms, run, readings, "
                                      "speech, speech_share, audio) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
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
                insert.Bind(s.pausedMs).Bind(run).Bind(int64_t(s.readings));
                if (s.speech < 0)
                    insert.BindNull().BindNull();
                else
                    insert.Bind(int64_t(s.speech)).Bind(std::clamp(s.speechShare, 0.0, 1.0));
                ok = insert.Bind(std::string(s.withheld ? "withheld" : "kept")).Run();
                const int64_t id = sqlite3_last_insert_rowid(db_);
                // The true peaks over the same span, from the seconds that
                // overlap it (the microphone's; none for other meters).
                if (ok) {
                    Statement peaks(db_,
                                    "UPDATE recordings SET (lafmax, lcpeak) = (SELECT max(lafmax), "
                                    "max(lcpeak) FROM seconds WHERE run = ?1 AND t > ?2 - 1000 AND "
                                    "t <= ?3) WHERE id = ?4");
                    ok = peaks.Bind(run).Bind(s.started).Bind(s.ended).Bind(id).Run();
                }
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
        if (droppedSeconds_ > 0)
            detail += "; " + std::to_string(droppedSeconds_) + " seconds dropped";
        Statement insert(db_,
                         "INSERT INTO events (t, run, kind, detail) VALUES (?, ?, 'store', ?)");
        ok = insert.Bind(WallNowMs()).Bind(run).Bind(detail).Run();
    }
    // A synced commit (and a run's first and last) carries the link for
    // the rows of the commits since the last one, in it: no link runs ahead
    // of its rows, and a crash leaves at most the unsynced commits without
    // one, which verify tells by their place and time.
    const bool link = sync || follow || ending || !published_;
    std::string chainError, hash;
    int64_t seq = 0;
    const int64_t sealed = WallNowMs();
    if (ok && chain_ && link && !chain_->Seal(run, sealed, chainError, &hash, &seq)) {
        WentWrong(chainError);
        return false;
    }
    if (!ok || !commit_->Run()) {
        WentWrong(sqlite3_errmsg(db_));
        return false;
    }
    if (chain_ && !link)
        chain_->Committed();
    if (follow)
        published_ = false; // the following run's first link
    if (!hash.empty() && (!published_ || ending)) {
        publish_({run, seq, sealed, hash, ending});
        published_ = true;
    }
    if (wal_.inode == 0) { // there once the first commit is
        wal_ = IdentityOf<Identity>(path + "-wal");
        shm_ = IdentityOf<Identity>(path + "-shm");
    }
    ++commits_;
    syncer_.Committed(++committed_, sync, walPages_, {opened_.device, opened_.inode});
    runId_ = run;
    lastReadingT_ = lastReading;
    lastSecondT_ = lastSecond;
    std::vector<RecordingSummary> withheld;
    for (size_t i = 0; i < count; ++i)
        if (const auto *ended = std::get_if<Ended>(&held_[i]);
            ended && ended->summary.saved && ended->summary.withheld)
            withheld.push_back(ended->summary);
    for (size_t i = 0; i < count; ++i) {
        Entry &entry = held_[i];
        if (std::holds_alternative<PortOpen>(entry))
            continue;
        if (auto *ended = std::get_if<Ended>(&entry))
            ended->summary.withheld = false; // its audio goes once, now
        unchecked_.push_back(std::move(entry));
    }
    held_.erase(held_.begin(), held_.begin() + std::ptrdiff_t(count));
    heldReadings_ = size_t(std::count_if(held_.begin(), held_.end(), [](const Entry &e) {
        return std::holds_alternative<Taken>(e);
    }));
    heldSeconds_ = size_t(std::count_if(held_.begin(), held_.end(), [](const Entry &e) {
        return std::holds_alternative<SecondFigures>(e);
    }));
    for (const RecordingSummary &s : withheld)
        withholdAfter_.emplace_back(committed_, s);
    if (recovering) {
        droppedReadings_ = 0;
        droppedSeconds_ = 0;
        {
            std::lock_guard lock(troubleMutex_);
            trouble_.clear();
        }
        keeping_ = true;
        say_(std::string("schallwarte: the record is kept in ") + kDatabaseName + " again",
             Said::Other);
    }
    return true;
}

// A database locked by another program is waited for up to 5 s, and on the
// way out no longer than Close's patience.
int Store::WaitWhileBusy(void *self, int count) {
    auto *store = static_cast<Store *>(self);
    const auto now = SteadyClock::now();
    if (count == 0)
        store->busySince_ = now;
    {
        std::lock_guard lock(store->mutex_);
        if (store->stopping_ && now >= store->giveUpAt_)
            return 0;
    }
    if (now - store->busySince_ >= kBusyPatience)
        return 0;
    std::this_thread::sleep_for(10ms);
    return 1;
}

// Removes a recording's audio and its mark (".NAME.withhold", which the
// recorder set beside it when it heard speech); the next commit says so.
void Store::Withhold(const RecordingSummary &summary) {
    std::error_code error;
    std::filesystem::remove(directory_ + "/" + summary.file, error);
    std::string detail = summary.file + ": audio withheld (speech)";
    if (error)
        detail = summary.file + ": audio to be withheld (speech) not removed: " + error.message();
    else
        std::filesystem::remove(directory_ + "/." + summary.file + ".withhold", error);
    Hold(Event{summary.ended, "recording", detail});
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
             "); polling and recording go on",
         Said::NotKept);
}

} // namespace store
