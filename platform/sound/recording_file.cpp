#include "recording_file.h"

#include "input_stream.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sound {
namespace {

// Header refreshed every half second of audio, so a crash loses less than a second.
constexpr int64_t headerIntervalFrames = captureRate / 2;
constexpr sf_count_t bytesPerFrame = sizeof(int16_t);
constexpr int maxNameAttempts = 1000;

// umask(2) can only read the mask by setting it, which would race with
// other threads creating files; the kernel shows it in /proc instead.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// Saved and kept files reach the disk on a thread of their own, one after
// the other: the caller (the program's tick) never waits for the disk, which
// under load can take seconds. Writeback of the audio has been under way
// since it was written (see written()), so little is left to sync. At exit
// the program waits for the syncs still queued.
class Syncer {
  public:
    static Syncer &instance() {
        static Syncer *syncer = [] {
            auto *made = new Syncer; // never destroyed: files may be handed over at exit
            std::atexit([] { instance().drain(); });
            return made;
        }();
        return *syncer;
    }

    // Takes both descriptors (directory may be -1): syncs the file, then the
    // directory, and closes them.
    void hand(int fd, int directory) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (draining_) {
            lock.unlock();
            sync(fd, directory); // at exit: no thread to wait for
            return;
        }
        queue_.push_back({fd, directory});
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        changed_.notify_all();
    }

  private:
    static void sync(int fd, int directory) {
        if (fd >= 0) {
            fsync(fd);
            ::close(fd);
        }
        if (directory >= 0) {
            fsync(directory);
            ::close(directory);
        }
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !queue_.empty() || draining_; });
            if (queue_.empty())
                return;
            const auto [fd, directory] = queue_.front();
            lock.unlock();
            sync(fd, directory);
            lock.lock();
            queue_.pop_front();
            changed_.notify_all();
        }
    }

    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        draining_ = true;
        changed_.notify_all();
        std::thread thread = std::move(thread_);
        lock.unlock();
        if (thread.joinable())
            thread.join(); // it empties the queue first
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<int, int>> queue_;
    bool draining_ = false;
    std::thread thread_;
};

// The working directory as last seen with its path: the kernel gives no
// path for a directory that was deleted, and one may stand there again.
struct KnownDirectory {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

std::mutex knownMutex;

bool lookAtWorkingDirectory(KnownDirectory &known) {
    std::array<char, PATH_MAX> path;
    struct stat here;
    if (!getcwd(path.data(), path.size()) || ::stat(".", &here) != 0)
        return false;
    known = KnownDirectory{path.data(), here.st_dev, here.st_ino};
    return true;
}

KnownDirectory startDirectory() {
    KnownDirectory known;
    lookAtWorkingDirectory(known);
    return known;
}

KnownDirectory known = startDirectory(); // guarded by knownMutex

// Recordings go where the user looks: into the directory now at the path of
// a working directory that was deleted.
void followWorkingDirectory() {
    std::lock_guard<std::mutex> lock(knownMutex);
    if (lookAtWorkingDirectory(known) || errno != ENOENT || known.path.empty())
        return;
    struct stat here, there;
    if (::stat(".", &here) != 0 || here.st_dev != known.device || here.st_ino != known.inode)
        return; // not the directory we knew
    if (::stat(known.path.c_str(), &there) != 0 || !S_ISDIR(there.st_mode))
        return;
    if (chdir(known.path.c_str()) == 0)
        lookAtWorkingDirectory(known);
}

// The recording says when it began: a Broadcast Wave chunk with the date and
// time of its first sample, set before the first write.
bool describeOrigin(SNDFILE *sound, std::chrono::system_clock::time_point firstSample) {
    const auto since = firstSample.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return false;
    SF_BROADCAST_INFO info{};
    std::snprintf(info.originator, sizeof info.originator, "%s", "Schallwarte");
    char date[11], time[9];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    std::memcpy(info.origination_date, date, sizeof info.origination_date);
    std::memcpy(info.origination_time, time, sizeof info.origination_time);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000;
    const int64_t sinceMidnight =
        (int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * captureRate +
        micros * captureRate / 1000000;
    info.time_reference_low = static_cast<uint32_t>(sinceMidnight & 0xffffffff);
    info.time_reference_high = static_cast<uint32_t>(sinceMidnight >> 32);
    info.version = 1;
    return sf_command(sound, SFC_SET_BROADCAST_INFO, &info, sizeof info) == SF_TRUE;
}

// The step-th name after name: its number counted on, or one added.
std::string nextName(const std::string &name, int step) {
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : "";
    std::size_t digits = stem.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1])))
        --digits;
    const std::size_t length = stem.size() - digits;
    if (length > 0 && length <= 18)
        return stem.substr(0, digits) + std::to_string(std::stoull(stem.substr(digits)) + step) +
               extension;
    return stem + "-" + std::to_string(step) + extension;
}

// Moves from to to unless something is there; errno says why not.
bool moveWithoutReplacing(const std::string &from, const std::string &to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a link fails as well on a taken name.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

std::unique_ptr<RecordingFile>
RecordingFile::create(std::chrono::system_clock::time_point firstSample) {
    followWorkingDirectory();
    std::unique_ptr<RecordingFile> file(new RecordingFile);
    std::string pattern = ".Laerm-capture-XXXXXX.wav";
    file->fd_ = mkstemps(pattern.data(), 4);
    if (file->fd_ < 0)
        return nullptr;
    file->path_ = pattern;
    // mkstemps makes it private; the saved recording is a normal file, as
    // the user's umask has it.
    fchmod(file->fd_, 0666 & ~currentUmask());
    SF_INFO info{};
    info.samplerate = captureRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file->sound_ = sf_open_fd(file->fd_, SFM_WRITE, &info, SF_FALSE);
    if (!file->sound_ || !describeOrigin(file->sound_, firstSample))
        return nullptr; // the destructor removes the empty file
    sf_command(file->sound_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return file;
}

RecordingFile::~RecordingFile() {
    const bool keep = saved_ || frames_ > 0; // an unsaved one is kept for the user to find
    if (keep) {
        finish();
        if (fd_ >= 0)
            Syncer::instance().hand(fd_, -1);
        fd_ = -1;
    } else if (sound_) {
        sf_close(sound_);
    }
    if (fd_ >= 0)
        ::close(fd_);
    if (!keep && !path_.empty())
        ::unlink(path_.c_str());
}

RecordingFile::Append RecordingFile::append(const int16_t *samples, int64_t frames) {
    if (!sound_ || broken_)
        return Append::Failed;
    if (frames_ >= maxRecordingFrames)
        return Append::Full;
    const int64_t count = std::min(frames, maxRecordingFrames - frames_);
    if (listener_ && count > 0)
        listener_(samples, count);
    const sf_count_t wanted = count * bytesPerFrame;
    const sf_count_t done = wanted > 0 ? sf_write_raw(sound_, samples, wanted) : 0;
    const Append result = written(wanted, done);
    if (result == Append::Done && count < frames) {
        sf_command(sound_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        return Append::Full;
    }
    return result;
}

RecordingFile::Append RecordingFile::appendSilence(int64_t frames) {
    static const std::array<int16_t, captureRate / 10> silence{};
    while (frames > 0) {
        const int64_t count = std::min<int64_t>(frames, silence.size());
        const Append result = append(silence.data(), count);
        if (result != Append::Done)
            return result;
        frames -= count;
    }
    return Append::Done;
}

RecordingFile::Append RecordingFile::written(sf_count_t wanted, sf_count_t done) {
    frames_ += done / bytesPerFrame;
    framesSinceHeader_ += done / bytesPerFrame;
    if (done != wanted) {
        broken_ = true;
        sf_command(sound_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        return Append::Failed;
    }
    if (framesSinceHeader_ >= headerIntervalFrames) {
        sf_command(sound_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        // Start writing it out now rather than when the kernel gets round to
        // it, so a power cut finds little unwritten. Only started, not waited
        // for: the sound thread must keep taking audio.
        sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        framesSinceHeader_ = 0;
    }
    return Append::Done;
}

bool RecordingFile::finish() {
    if (!sound_)
        return finished_;
    const bool closed = sf_close(sound_) == 0; // leaves fd_ open
    sound_ = nullptr;
    finished_ = closed;
    return finished_;
}

// The hidden file was deleted, alone or with its directory, while it was
// open: the audio is still in hand, so it goes into a new hidden file in
// the working directory (the one now at its path, if it was made anew).
bool RecordingFile::rescueIfDeleted() {
    struct stat status;
    if (fstat(fd_, &status) != 0)
        return false;
    if (status.st_nlink > 0)
        return true;
    followWorkingDirectory();
    std::string pattern = ".Laerm-capture-XXXXXX.wav";
    const int copy = mkstemps(pattern.data(), 4);
    if (copy < 0)
        return false;
    fchmod(copy, status.st_mode & 0777);
    off_t offset = 0;
    while (offset < status.st_size)
        if (sendfile(copy, fd_, &offset, static_cast<std::size_t>(status.st_size - offset)) <= 0)
            break;
    if (offset < status.st_size) {
        ::close(copy);
        ::unlink(pattern.c_str());
        return false;
    }
    ::close(fd_);
    fd_ = copy;
    path_ = pattern;
    return true;
}

std::optional<std::string> RecordingFile::saveAs(const std::string &name) {
    if (sound_ || saved_ || !rescueIfDeleted())
        return std::nullopt;
    std::string candidate = name;
    int failures = 0;
    for (int step = 1; step <= maxNameAttempts; ++step) {
        if (moveWithoutReplacing(path_, candidate)) {
            path_ = candidate;
            saved_ = true;
            Syncer::instance().hand(fd_, ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            fd_ = -1;
            return candidate;
        }
        if (errno != EEXIST && ++failures == 2)
            break;
        candidate = nextName(name, step);
    }
    return std::nullopt;
}

} // namespace sound
