#include "serial_meter.h"

namespace {
constexpr int16_t kPollByte = 48;
constexpr int kZeroReading = 50; // the reading of 0 dB(A)
constexpr double kStepsPerDecibel = 2.0;
} // namespace

int16_t SerialMeter::Poll() {
    serial_.SENDBYTE(kPollByte);
    return serial_.READBYTE();
}

double SerialMeter::LevelOf(int16_t raw) const {
    return (raw - kZeroReading) / kStepsPerDecibel;
}
