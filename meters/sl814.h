// The SL-814 (source = sl814): asked at 9600,E,8,1 with 0x30 N 0x0D, it
// answers four bytes: A B N+1 0x0D.
//   A  bit 7: C weighting (else A); bit 6: unused; bits 5-4: the range;
//      bit 3: S (else F); bits 2-0: the level's bits 10-8
//   B  the level's bits 7-0
// The level is binary, in tenths of a dB (436 is 43.6 dB). N counts the
// polls 0..254, so an answer to an earlier poll that comes late is told
// from the answer to this one. The meter says nothing about hold or range
// overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comio_port.h"
#include "devices.h"

namespace meters {

class Sl814Decoder {
  public:
    // The poll for sequence number n (0..254).
    static void Request(uint8_t n, uint8_t out[3]);
    // Starts looking for the answer to poll n; what came before is forgotten.
    void Expect(uint8_t n);
    void Feed(const uint8_t *bytes, size_t count);
    bool Answered() const { return answer_.level.has_value(); }
    // The answer to the poll expected, or an empty level.
    Reading Answer() const { return answer_; }

  private:
    uint8_t window_[4] = {};
    int have_ = 0;
    uint8_t next_ = 1;
    Reading answer_;
};

class Sl814Meter : public Meter {
  public:
    static constexpr const char *kSettings = "9600,E,8,1";
    // 4 bytes at 9600 baud take 4.6 ms; a USB bridge may hold them 16 ms more.
    static constexpr std::chrono::milliseconds kAnswerTimeout{100};

    Sl814Meter() : port_(kSettings) {}
    std::string Kind() const override { return "sl814"; }
    bool Open(const std::string &port) override;
    void Close() override { port_.Close(); }
    std::string Line() const override { return port_.Line(); }
    Reading Poll() override;
    std::string Problem() const override { return problem_; }

  private:
    ComioPort port_;
    Sl814Decoder decoder_;
    uint8_t sequence_ = 0;
    std::string problem_;
};

} // namespace meters
