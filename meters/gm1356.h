// The GM1356 family (source = gm1356): USB HID 64bd:74e3, 8-byte reports.
// Asked with 0xB3 and three random bytes (zeros after), it answers:
//   bytes 0-1  the level in tenths of a dB, binary, high byte first
//   byte 2     bit 6: S (else F); bit 5: max hold; bit 4: C weighting (else A);
//              bits 0-3: the range (0 30-130, 1 30-60, 2 50-100, 3 60-110, 4 80-130)
//   bytes 3-7  unused
// A level above its range's top is over range, below its bottom under range.
// A report with bit 7 of byte 2 set, another range or a level above 200 dB
// is no answer.
//
// The decoder is all there is to the protocol; Gm1356Meter is a thin layer
// over hidapi that sends the request and reads one report.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devices.h"

namespace meters {

class Gm1356Decoder {
  public:
    static constexpr uint16_t kVendor = 0x64bd;
    static constexpr uint16_t kProduct = 0x74e3;
    static constexpr size_t kReportSize = 8;
    static std::array<uint8_t, kReportSize> Request(uint32_t random);
    static Reading Report(const uint8_t *report, size_t size);
};

class Gm1356Meter : public Meter {
  public:
    static constexpr int kAnswerTimeoutMs = 100;
    Gm1356Meter();
    ~Gm1356Meter() override;
    Gm1356Meter(const Gm1356Meter &) = delete;
    Gm1356Meter &operator=(const Gm1356Meter &) = delete;

    std::string Kind() const override { return "gm1356"; }
    // port: which of the attached meters, 1 the first.
    bool Open(const std::string &port) override;
    void Close() override;
    std::string Line() const override { return line_; }
    Reading Poll() override;
    std::string Problem() const override { return problem_; }

  private:
    struct Device;
    Device *device_ = nullptr;
    uint32_t random_;
    std::string line_, problem_;
};

} // namespace meters
