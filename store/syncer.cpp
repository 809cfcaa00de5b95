#include "syncer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace store {

namespace {

bool Names(const std::string &path, Syncer::File file) {
    struct stat found {};
    return stat(path.c_str(), &found) == 0 && uint64_t(found.st_dev) == file.device &&
           uint64_t(found.st_ino) == file.inode;
}

// 0, or the errno of what failed.
int SyncPath(const std::string &path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = fdatasync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

} // namespace

Syncer::Syncer(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Run(); });
}

Syncer::~Syncer() {
    Stop();
}

void Syncer::Committed(int64_t commit, bool sync, int walPages, File file) {
    {
        std::lock_guard lock(mutex_);
        file_ = file;
        if (sync)
            wanted_ = std::max(wanted_, commit);
        checkpoint_ = checkpoint_ || walPages >= kCheckpointPages;
    }
    wake_.notify_one();
}

int64_t Syncer::Synced() {
    std::lock_guard lock(mutex_);
    return synced_;
}

bool Syncer::WaitSynced(int64_t commit, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, commit);
    wake_.notify_one();
    return done_.wait_until(lock, deadline, [&] { return synced_ >= commit; });
}

std::string Syncer::TakeFailure() {
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::string());
}

void Syncer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            return;
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

// The log holds every commit so far; synced, they survive a power cut. A
// new log's name in the directory too, once.
bool Syncer::Sync(File file) {
    if (!Names(path_, file))
        return false;
    const int error = SyncPath(path_ + "-wal", O_RDONLY);
    if (error != 0) {
        if (!failing_) {
            std::lock_guard lock(mutex_);
            failure_ = path_ + "-wal could not be synced to the disk: " + std::strerror(error);
        }
        failing_ = true;
        return false;
    }
    failing_ = false;
    if (!directorySynced_) {
        const std::string directory = std::filesystem::path(path_).parent_path().string();
        directorySynced_ =
            SyncPath(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY) == 0;
    }
    return true;
}

void Syncer::Checkpoint(File file) {
    if (!Names(path_, file))
        return;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK &&
        Names(path_, file)) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}

void Syncer::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || wanted_ > synced_ || checkpoint_; });
        const int64_t wanted = wanted_;
        const bool checkpoint = checkpoint_;
        const bool stopping = stopping_;
        const File file = file_;
        checkpoint_ = false;
        lock.unlock();
        // A file no longer at the path cannot be synced: the writer finds
        // it gone and says so; what waits for the sync goes on.
        if (wanted > synced_)
            Sync(file);
        if (checkpoint)
            Checkpoint(file);
        lock.lock();
        synced_ = std::max(synced_, wanted);
        done_.notify_all();
        if (stopping && wanted_ <= synced_)
            return;
    }
}

} // namespace store
