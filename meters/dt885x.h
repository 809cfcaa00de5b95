// The dt885x family (source = dt885x): meters that stream their display
// over a USB-serial bridge at 9600,N,8,1, about 20 times a second, without
// being asked.
//
// The stream is a run of frames: 0xA5, a token, 0 to 3 payload bytes.
//   0x0D + 2 bytes  the level on the display in tenths of a dB, BCD, high byte first
//   0x0B (+1), 0x0C the display shows the 0x0D level before it: a level is
//                   complete only with one of these after it
//   0x1B / 0x1C     A / C weighting (one payload byte, or none on older firmware)
//   0x02 / 0x03     F / S time weighting
//   0x04 / 0x05 / 0x0E  max hold / min hold / neither
//   0x07 / 0x08 / 0x11  over range / under range / in range
//   0x0F / 0x1F     battery low / battery fine
//   0x06 + 3 bytes  the meter's clock (not used)
// and, outside any frame, a lone 0xFF while the hold key is on. Unknown
// tokens are skipped to the next 0xA5; a frame cut off by a new 0xA5 counts
// for nothing. The meter is never sent anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comio_port.h"
#include "devices.h"

namespace meters {

class Dt885xDecoder {
  public:
    void Feed(const uint8_t *bytes, size_t count);
    // A complete level came since the last Take.
    bool HasLevel() const { return fresh_; }
    // The newest complete level since the last Take, with the state the
    // meter had announced by then; an empty level when none came. A lone
    // 0xFF since then marks it hold; with the hold key on and no new level
    // the last level comes again, marked hold.
    Reading Take();
    // Whether any frame at all was recognised since the last Take.
    bool SawFrames() const { return frames_; }

  private:
    void Byte(uint8_t b);
    void Token(uint8_t token);
    void Payload(uint8_t b);
    void Complete();

    enum class State { Start, Token, Payload, Skip } state_ = State::Start;
    uint8_t token_ = 0;
    uint8_t payload_[3] = {};
    int have_ = 0, want_ = 0;
    bool optional_ = false; // the token's payload byte may be missing

    Reading shown_;          // the state tokens so far
    int pendingTenths_ = -1; // a 0x0D level waiting for its 0x0B/0x0C
    Reading last_;           // the newest complete level
    bool fresh_ = false;
    bool hold_ = false; // a lone 0xFF since the last Take
    bool everLevel_ = false;
    bool frames_ = false;
};

class Dt885xMeter : public Meter {
  public:
    static constexpr const char *kSettings = "9600,N,8,1";
    // Longest wait in a poll for a level when none is buffered: two frames' time.
    static constexpr std::chrono::milliseconds kAnswerTimeout{100};

    Dt885xMeter() : port_(kSettings) {}
    std::string Kind() const override { return "dt885x"; }
    bool Open(const std::string &port) override;
    void Close() override;
    std::string Line() const override { return port_.Line(); }
    Reading Poll() override;
    std::string Problem() const override { return problem_; }

  private:
    ComioPort port_;
    Dt885xDecoder decoder_;
    std::string problem_;
};

} // namespace meters
