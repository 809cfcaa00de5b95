#include "serial_meter.h"

namespace {
constexpr const char *kLineSettings = ":19200,N,8,1";
constexpr int16_t kPollByte = 48;
constexpr int kZeroReading = 50; // the reading of 0 dB(A)
constexpr double kStepsPerDecibel = 2.0;
} // namespace

bool SerialMeter::Open(const std::string &port) {
    line_ = "COM" + port + kLineSettings;
    openResult_ = serial_.OPENCOM(line_);
    return openResult_ != 0;
}

void SerialMeter::Opened(bool startingUp) {
    serial_.DTR(1);
    serial_.RTS(1);
    if (startingUp)
        serial_.TIMEINIT();
}

void SerialMeter::Close() {
    serial_.CLOSECOM();
}

Reading SerialMeter::Poll() {
    serial_.SENDBYTE(kPollByte);
    Reading reading;
    reading.raw = serial_.READBYTE();
    if (reading.raw >= 0)
        reading.level = LevelOf(reading.raw);
    else
        reading.raw = -1;
    return reading;
}

double SerialMeter::LevelOf(int16_t raw) {
    return (raw - kZeroReading) / kStepsPerDecibel;
}
