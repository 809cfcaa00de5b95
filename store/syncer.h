// Brings the record to the disk on a thread of its own, so that the writer's
// commits (synchronous = NORMAL, no automatic checkpoint) never wait behind a
// slow fsync: when asked, the write-ahead log as committed so far is synced
// (fdatasync), and once the log holds kCheckpointPages it is checkpointed
// into the database by a connection of its own (PASSIVE: the writer goes on
// writing meanwhile).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace store {

// SQLite's own automatic checkpoint: 1000 pages.
inline constexpr int kCheckpointPages = 1000;

class Syncer {
  public:
    // The database's device and inode: nothing is synced or checkpointed at
    // path unless it still names that file.
    struct File {
        uint64_t device = 0, inode = 0;
    };

    explicit Syncer(std::string path);
    ~Syncer();
    Syncer(const Syncer &) = delete;
    Syncer &operator=(const Syncer &) = delete;

    // After the writer's commit number `commit` (counting up from 1), the
    // log then holding `walPages`; sync: that commit is to reach the disk.
    void Committed(int64_t commit, bool sync, int walPages, File file);
    // The highest commit known to be on the disk.
    int64_t Synced();
    // Waits until commit is on the disk, or until the deadline.
    bool WaitSynced(int64_t commit, std::chrono::steady_clock::time_point deadline);
    // Finishes what was asked and ends the thread.
    void Stop();
    // Why a sync failed, once for each run of failures; empty otherwise.
    std::string TakeFailure();

  private:
    void Run();
    bool Sync(File file);
    void Checkpoint(File file);

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    int64_t wanted_ = 0, synced_ = 0;
    bool checkpoint_ = false, stopping_ = false;
    File file_;
    std::string failure_;
    bool failing_ = false;         // thread only
    bool directorySynced_ = false; // thread only
    std::thread thread_;
};

} // namespace store
