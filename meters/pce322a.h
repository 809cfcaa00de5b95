// The PCE-322A (source = pce322a): streams its display at 115200,N,8,1 in
// 13-byte frames once told to connect.
//
//   byte 0      0x7F
//   bytes 1-2   the level in tenths of a dB, binary, high byte first
//   byte 3      bit 0: C weighting (else A); bit 1: S (else F); bit 2: hold
//   byte 4      bits 0-1: the range (0 auto 30-130, 1 30-80, 2 50-100, 3 80-130);
//               bits 2-3: 1 max hold, 2 min hold; bit 4: over range; bit 5: under range
//   bytes 5-11  the meter's clock (not used)
//   byte 12     0x00
// A frame whose unused bits are set, whose max and min are both set, whose
// level is above 200 dB or whose last byte is not 0 is no frame: the search
// goes on from the next 0x7F after its start.
//
// Commands are two bytes: 0xAC 0xFF connects (sent on open), 0xCA 0xFF
// disconnects (sent on close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "comio_port.h"
#include "devices.h"

namespace meters {

class Pce322aDecoder {
  public:
    static constexpr size_t kFrameSize = 13;
    void Feed(const uint8_t *bytes, size_t count);
    bool HasLevel() const { return fresh_; }
    // The newest frame's reading since the last Take; an empty level when none came.
    Reading Take();
    bool SawFrames() const { return frames_; }
    // The reading of one frame, or an empty level when it is none.
    static Reading Frame(const uint8_t *frame);

  private:
    std::vector<uint8_t> buffer_;
    Reading last_;
    bool fresh_ = false;
    bool frames_ = false;
};

class Pce322aMeter : public Meter {
  public:
    static constexpr const char *kSettings = "115200,N,8,1";
    static constexpr std::chrono::milliseconds kAnswerTimeout{100};
    static constexpr uint8_t kConnect[2] = {0xAC, 0xFF};
    static constexpr uint8_t kDisconnect[2] = {0xCA, 0xFF};

    Pce322aMeter() : port_(kSettings) {}
    std::string Kind() const override { return "pce322a"; }
    bool Open(const std::string &port) override;
    void Close() override;
    std::string Line() const override { return port_.Line(); }
    Reading Poll() override;
    std::string Problem() const override { return problem_; }

  private:
    ComioPort port_;
    Pce322aDecoder decoder_;
    std::string problem_;
    int quiet_ = 0; // polls without a frame since the last connect
};

} // namespace meters
