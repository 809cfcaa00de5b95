// A meter's serial port through comio, opened with the meter's own line
// settings on the same COM n as the serial meter. Shared by the serial
// families; each keeps its own wire format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace meters {

class ComioPort {
  public:
    // settings: "9600,N,8,1" and the like, as comio.h spells them.
    explicit ComioPort(std::string settings) : settings_(std::move(settings)) {}
    ~ComioPort() { Close(); }
    ComioPort(const ComioPort &) = delete;
    ComioPort &operator=(const ComioPort &) = delete;

    // Opens COM<port> ("1".."255"); false (and Problem() says why) on failure.
    bool Open(const std::string &port);
    void Close();
    bool IsOpen() const { return open_; }
    // "COM<port>:<settings>" as last opened (or tried).
    std::string Line() const { return line_; }

    // Discards what came before, then sends the bytes.
    bool Send(const uint8_t *bytes, size_t count);
    // Reads what is there, waiting at most `wait` for the first byte.
    // Returns the count; -1 once the device has gone away.
    int Read(uint8_t *buffer, size_t size, std::chrono::milliseconds wait);

  private:
    std::string settings_;
    std::string line_;
    bool open_ = false;
};

// Milliseconds left until deadline, never negative.
std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline);

// What a streaming meter's drain of its port found.
struct Drained {
    bool gone = false; // the line failed (the meter was unplugged)
    bool any = false;  // some bytes came
};

// Feeds a streaming meter's decoder what came since the last tick; if no
// level was among it, what comes until the answer timeout. A flood ends at
// the timeout too, so a tick never waits longer.
template <typename Decoder>
Drained DrainInto(ComioPort &port, Decoder &decoder, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t bytes[1024];
    Drained drained;
    for (;;) {
        const auto wait = decoder.HasLevel() ? std::chrono::milliseconds(0) : Left(deadline);
        const int n = port.Read(bytes, sizeof bytes, wait);
        if (n < 0) {
            drained.gone = true;
            break;
        }
        if (n == 0)
            break;
        drained.any = true;
        decoder.Feed(bytes, size_t(n));
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    return drained;
}

} // namespace meters
