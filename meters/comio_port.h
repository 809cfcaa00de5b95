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

} // namespace meters
