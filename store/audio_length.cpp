#include "audio_length.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace store {
namespace {

uint32_t Le32(const unsigned char *bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
}

// The start and the end of a recording are ticks of 500 ms apart from the
// first and last sample; twice that is no sign of a short file.
constexpr int64_t kSlackMs = 1000;

} // namespace

std::optional<int64_t> AudioMs(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    const int64_t size = int64_t(in.tellg());
    in.seekg(0);
    unsigned char head[12];
    if (!in.read(reinterpret_cast<char *>(head), sizeof head) ||
        std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    uint32_t byteRate = 0;
    for (int64_t offset = 12; offset + 8 <= size;) {
        unsigned char chunk[16];
        in.seekg(offset);
        if (!in.read(reinterpret_cast<char *>(chunk), 8))
            return std::nullopt;
        const int64_t length = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < 16 || !in.read(reinterpret_cast<char *>(chunk), 16))
                return std::nullopt;
            byteRate = Le32(chunk + 8);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (byteRate == 0)
                return std::nullopt;
            const int64_t held = std::min(length, size - offset - 8);
            return held * 1000 / byteRate;
        }
        offset += 8 + length + (length & 1);
    }
    return std::nullopt;
}

bool EndedEarly(int64_t audioMs, int64_t recordedMs) {
    return audioMs + kSlackMs < recordedMs;
}

} // namespace store
