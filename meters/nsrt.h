// The NSRT mk3/mk4 (source = nsrt): a USB CDC port (/dev/ttyACM*, its line
// settings do not matter; 115200,N,8,1 is set). Every packet begins with
// three little-endian 32-bit words: command, address, count.
//   read:    command 1, the address of a value, its size in bytes; the
//            instrument answers with the same three words and the value.
// The values read (little-endian):
//   0x10  float32  the level, time weighted, in dB
//   0x11  float32  Leq since the last read of it, in dB (a read restarts it)
//   0x12  uint32   the weighting: 0 A, 1 C, 2 Z
//   0x13  float32  the time constant in s (0.125 F, 1 S)
//   0x20  32 bytes the serial number, ASCII, NUL padded
//   0x21  16 bytes the date of its last calibration, ASCII, NUL padded
// Each tick reads the Leq, the weighting and the time constant; the Leq is
// the tick's level, so the integration over the tick is the instrument's.
// A packet whose address or count is not one of these is not taken; the
// search goes on one byte later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "comio_port.h"
#include "devices.h"

namespace meters {

namespace nsrt {
inline constexpr uint32_t kRead = 1;
inline constexpr uint32_t kLevel = 0x10;
inline constexpr uint32_t kLeq = 0x11;
inline constexpr uint32_t kWeighting = 0x12;
inline constexpr uint32_t kTimeConstant = 0x13;
inline constexpr uint32_t kSerialNumber = 0x20;
inline constexpr uint32_t kCalibrationDate = 0x21;
// The size of the value at an address; 0 for an address we do not read.
uint32_t SizeOf(uint32_t address);
} // namespace nsrt

class NsrtDecoder {
  public:
    // The 12-byte read request for address.
    static std::vector<uint8_t> Request(uint32_t address);
    void Feed(const uint8_t *bytes, size_t count);
    // Forgets what the answers said (a new tick's answers come).
    void Reset();
    // Whether the Leq of this tick has come.
    bool HasLevel() const { return leq_.has_value(); }
    // The tick's reading: the Leq with the weighting last read; an empty level without a Leq.
    Reading Take();
    std::string SerialNumber() const { return serial_; }
    std::string CalibrationDate() const { return calibrated_; }
    std::optional<double> TimeConstant() const { return tau_; }
    bool SawPackets() const { return packets_; }

  private:
    void Packet(uint32_t address, const uint8_t *value, uint32_t size);

    std::vector<uint8_t> buffer_;
    std::optional<double> leq_;
    std::optional<double> tau_;
    FrequencyWeighting weighting_ = FrequencyWeighting::A;
    std::string serial_, calibrated_;
    bool packets_ = false;
};

class NsrtMeter : public Meter {
  public:
    static constexpr const char *kSettings = "115200,N,8,1";
    static constexpr std::chrono::milliseconds kAnswerTimeout{100};

    NsrtMeter() : port_(kSettings) {}
    std::string Kind() const override { return "nsrt"; }
    // Opens the port and asks for the serial number and calibration date.
    bool Open(const std::string &port) override;
    void Close() override { port_.Close(); }
    std::string Line() const override { return port_.Line(); }
    Reading Poll() override;
    std::string Problem() const override { return problem_; }
    // "serial S, calibrated D" as the instrument told it at open; empty if it did not.
    std::string Identity() const;

  private:
    // Sends the reads, feeds answers until `done` or the deadline; false if the device went away.
    bool Ask(const std::vector<uint32_t> &addresses, bool (NsrtDecoder::*done)() const);
    ComioPort port_;
    NsrtDecoder decoder_;
    std::string problem_;
};

} // namespace meters
