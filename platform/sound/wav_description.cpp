#include "wav_description.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t kRiffHeaderBytes = 12;
constexpr off_t kChunkHeaderBytes = 8;

uint32_t littleEndian32(const unsigned char *bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

bool readAt(int fd, void *buffer, std::size_t length, off_t offset) {
    return pread(fd, buffer, length, offset) == static_cast<ssize_t>(length);
}

bool writeAt(int fd, const void *buffer, std::size_t length, off_t offset) {
    return pwrite(fd, buffer, length, offset) == static_cast<ssize_t>(length);
}

// Offset of the bext chunk's data, or -1 when the file has none of at least
// the Description's size.
off_t findDescription(int fd, off_t fileSize) {
    unsigned char riff[kRiffHeaderBytes];
    if (!readAt(fd, riff, sizeof riff, 0) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return -1;
    for (off_t at = kRiffHeaderBytes; at + kChunkHeaderBytes <= fileSize;) {
        unsigned char header[kChunkHeaderBytes];
        if (!readAt(fd, header, sizeof header, at))
            return -1;
        const off_t size = littleEndian32(header + 4);
        const off_t data = at + kChunkHeaderBytes;
        if (std::memcmp(header, "bext", 4) == 0)
            return size >= off_t(kRecordingDescriptionBytes) &&
                           data + off_t(kRecordingDescriptionBytes) <= fileSize
                       ? data
                       : -1;
        at = data + size + (size & 1); // chunks are padded to an even length
    }
    return -1;
}

class File {
  public:
    explicit File(const std::string &path, int mode = O_RDWR)
        : fd_(::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

} // namespace

bool SetRecordingDescription(const std::string &path, const std::string &text) {
    if (text.size() > kRecordingDescriptionBytes)
        return false;
    File file(path);
    struct stat status;
    if (file.fd() < 0 || fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const off_t at = findDescription(file.fd(), status.st_size);
    if (at < 0)
        return false;
    std::array<char, kRecordingDescriptionBytes> before, after{};
    if (!readAt(file.fd(), before.data(), before.size(), at))
        return false;
    text.copy(after.data(), after.size());
    // The modification time says when the recording ended; the description
    // is no part of the recording.
    const timespec times[2] = {status.st_atim, status.st_mtim};
    const bool written = writeAt(file.fd(), after.data(), after.size(), at);
    const bool kept = written && futimens(file.fd(), times) == 0 && fsync(file.fd()) == 0;
    if (!kept && written) {
        writeAt(file.fd(), before.data(), before.size(), at);
        futimens(file.fd(), times);
        fsync(file.fd());
    }
    return kept;
}

bool RecordingOrigin(const std::string &path, long long &seconds) {
    File file(path, O_RDONLY);
    struct stat status;
    if (file.fd() < 0 || fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const off_t at = findDescription(file.fd(), status.st_size);
    // Description (256), Originator (32), OriginatorReference (32), then
    // OriginationDate "yyyy-mm-dd" and OriginationTime "hh:mm:ss".
    char fields[19] = {};
    if (at < 0 || !readAt(file.fd(), fields, 18, at + 320))
        return false;
    std::tm local{};
    local.tm_isdst = -1;
    if (std::sscanf(fields, "%4d-%2d-%2d%2d:%2d:%2d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                    &local.tm_hour, &local.tm_min, &local.tm_sec) != 6)
        return false;
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    const std::time_t t = std::mktime(&local);
    if (t == std::time_t(-1))
        return false;
    seconds = t;
    return true;
}
