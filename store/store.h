// The evidence record: a Journal that keeps every reading, recording, pause
// and event in schallwarte.db (tables in schema.cpp, docs/database.md).
//
// Each call only queues plain values and returns: a writer thread of its
// own comes for them once a second and commits them, so a crash loses at
// most the last second.
// A saved recording's file gets its description (through `describe`) and
// then its SHA-256 on that thread too. A recording whose audio is withheld
// (speech) loses its file and its mark right after the commit that holds
// its row, which is synced to disk.
//
// When the database cannot be written (disk full, read-only, broken), the
// writer says so once through `say` and keeps the values in memory, retrying
// every second; once writing works again it says so, writes what it kept
// and an `events` row (kind "store") with the time and cause of the gap.
// It keeps at most kMaxHeldReadings readings: beyond that the oldest
// readings are dropped (and counted in that row); recordings and events are
// never dropped.
//
// The database must stay the file it opened: once a second, before it
// writes, the writer compares the device and inode at the path with the
// ones it opened. When the file was deleted or replaced (or its directory
// made anew), it says so once, and keeps the record again in a new
// database at the path with what the lost file held since the last check;
// anything else standing there is never written over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "chain.h"
#include "devices.h"
#include "mark.h"
#include "syncer.h"

struct sqlite3;

namespace store {

class Statement;

// A day of readings at the 500 ms tick: about 4 MB of memory.
inline constexpr size_t kMaxHeldReadings = 172800;

// How the levels of a run are obtained, for runs.calibration_source.
enum class CalibrationSource {
    None,      // the meter's own (the serial meter): no offset here
    Calibrate, // set by `schallwarte calibrate` against a reference
    Settings,  // set in the settings file by hand
    Default,   // the uncalibrated default offset
};

struct RunInfo {
    int64_t started = 0; // ms since the epoch
    std::string host;
    int pid = 0;
    std::string meter = "serial";                     // the Meter's Kind()
    std::optional<double> calibration = std::nullopt; // dB added to the level in dBFS (microphone)
    CalibrationSource calibrationSource = CalibrationSource::None;
    std::optional<double> calibrationReference = std::nullopt; // dB, of the calibrate that set it
    // Whether the system clock was synchronised at the start (NTP), and the
    // kernel's maximum error then; nothing when unknown.
    std::optional<bool> clockSynced = std::nullopt;
    std::optional<double> clockErrorMs = std::nullopt;
    // False only to measure what the chain costs (SCHALLWARTE_NO_CHAIN=1):
    // the run's rows then have no links, and verify says so.
    bool chained = true;
};

// A day of seconds: about 30 MB of memory while the database is away.
inline constexpr size_t kMaxHeldSeconds = 86400;

class Store : public Journal {
  public:
    // Writes text into the saved recording at path; false when it could not.
    // From the describer's thread, one recording at a time.
    using Describe = std::function<bool(const std::string &path, const std::string &text)>;
    // What a line for the user tells of the record.
    enum class Said {
        Other,    // a recording ended early, readings lost at the end, kept again
        NotKept,  // the record cannot be written for now
        Replaced, // schallwarte.db was deleted or replaced while in use
    };
    // One line for the user (no newline), from the writer thread.
    using Say = std::function<void(const std::string &line, Said said)>;
    // A run's first link and, at its end, its last: published so that a copy
    // exists outside the file. From the writer thread.
    struct Published {
        int64_t run, seq, t;
        std::string hash;
        bool last;
    };
    using Publish = std::function<void(const Published &link)>;

    // The database is directory/schallwarte.db; recordings are read from directory.
    // The wall clock and a monotonic one, in ms; the system's by default (a
    // test steps the wall clock through them).
    struct Clocks {
        std::function<int64_t()> wall, steady;
    };
    // Without publish, the links go to stderr (ChainLine).
    Store(const std::string &directory, RunInfo run, Describe describe = {}, Say say = {},
          Publish publish = {}, Clocks clocks = {});
    ~Store() override;
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // Ends the run at t: writes what is queued (giving up after `patience`
    // when the database cannot be written) and stops the writer.
    void Close(int64_t t, std::chrono::milliseconds patience = std::chrono::seconds(3));

    // False while the record is not being written.
    bool Keeping() const { return keeping_; }
    // Why not, while it is not.
    std::string Trouble() const;
    // True once the database was found deleted or replaced in this run.
    bool Replaced() const { return replaced_; }

    // From any thread.
    void ReadingTaken(int64_t t, const ::Reading &reading) override;
    void SecondMeasured(const SecondFigures &second) override;
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override;
    void RecordingPaused(int64_t t) override;
    void RecordingResumed(int64_t t) override;
    void RecordingEnded(const RecordingSummary &recording) override;
    void PortOpened(int64_t t, const std::string &spec, bool opened) override;
    void ThresholdChanged(int64_t t, int threshold) override;
    // A mark from the window or MQTT, cleaned: a notes row in the run's chain.
    void MarkMade(const Mark &mark);

    struct Taken {
        int64_t t;
        ::Reading reading;
    };
    struct Event {
        int64_t t;
        std::string kind, detail;
    };
    struct Pause {
        int64_t started, ended;
    };
    struct Ended {
        RecordingSummary summary;
        std::vector<Pause> pauses;
        std::string sha256;
    };
    struct PortOpen {
        int64_t t;
        std::string spec;
        bool opened;
    };
    struct PauseMark {
        int64_t t;
        bool paused;
    };
    struct RunEnd {
        int64_t t;
    };
    using Entry =
        std::variant<Taken, SecondFigures, Event, Ended, PortOpen, PauseMark, RunEnd, Mark>;

  private:
    void Push(Entry entry);
    void Run();
    void Take(std::deque<Entry> &incoming);
    void Hold(Entry entry);
    void Keep(Entry entry);
    void Release(bool wait);
    void Describer();
    static std::string ShortText(const RecordingSummary &summary, const std::string &path);
    bool Write();
    void CloseDatabase();
    bool StillTheFileOpened();
    void Reopen();
    void WentWrong(const std::string &why);
    static int WaitWhileBusy(void *self, int count);
    void Withhold(const RecordingSummary &summary);
    void WithholdSynced(bool stopping);
    static int WalPages(void *self, sqlite3 *db, const char *name, int pages);
    std::string DescriptionOf(const RecordingSummary &summary) const;

    const std::string directory_;
    const RunInfo run_;
    const Describe describe_;
    const Say say_;
    const Publish publish_;
    const Clocks clocks_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point giveUpAt_;
    std::chrono::steady_clock::time_point busySince_; // writer thread only

    // Writer thread only.
    sqlite3 *db_ = nullptr;
    std::unique_ptr<Statement> begin_, commit_, insertReading_, insertSecond_;
    int64_t runId_ = 0;
    std::unique_ptr<ChainWriter> chain_;
    ChainRows unlinked_;     // committed, no link yet, while no connection is open
    bool published_ = false; // the run's first link
    // The last reading's and second's time written in the run: one that is
    // not later (the wall clock stepped back) begins a run that follows it,
    // so that no reading is merged with or sorted among the earlier ones.
    int64_t lastReadingT_ = INT64_MIN, lastSecondT_ = INT64_MIN;
    int64_t clockOffset_ = 0; // wall - steady at the last look
    bool clockKnown_ = false;
    void WatchClock();
    int64_t commits_ = 0;   // in this file
    int64_t committed_ = 0; // in the run, for the syncer
    int walPages_ = 0;
    // Recordings whose audio goes once the commit with their figures is synced.
    std::deque<std::pair<int64_t, RecordingSummary>> withholdAfter_;
    std::deque<Entry> held_;      // taken from the queue, not yet committed
    std::deque<Entry> unchecked_; // committed since the file was last found in place
    struct Identity {
        uint64_t device = 0, inode = 0;
        bool operator==(const Identity &) const = default;
    };
    Identity opened_, wal_, shm_; // the files this connection uses
    std::string port_;            // of this run, for a database made anew
    size_t heldReadings_ = 0;
    size_t heldSeconds_ = 0;
    std::vector<Pause> pauses_; // of the recording in progress
    int64_t droppedReadings_ = 0;
    int64_t droppedSeconds_ = 0;
    int64_t troubleSince_ = 0;
    std::string lastTrouble_;

    std::atomic<bool> keeping_{true};
    std::atomic<bool> replaced_{false};
    mutable std::mutex troubleMutex_;
    std::string trouble_;
    Syncer syncer_;

    // The describer's thread: a saved recording's description and hash.
    struct DescribeJob {
        std::string path, text;
        RecordingSummary summary;
    };
    struct Described {
        bool described = false;
        std::string sha256, shortText;
    };
    std::mutex describeMutex_;
    std::condition_variable describeWake_, describeDone_;
    std::deque<DescribeJob> describeJobs_;
    std::deque<Described> described_;
    bool describeStop_ = false;
    std::deque<Entry> behind_; // writer thread: behind a recording being described
    std::thread describer_;

    std::thread writer_;
    bool closed_ = false;
};

// "schallwarte: run 3 begins with link 1 of its chain, HASH" (or "ends").
std::string ChainLine(const Store::Published &link);

} // namespace store
