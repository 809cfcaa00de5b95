#include "serial_meter.h"

namespace {
constexpr const char *kLineSettings = ":19200,N,8,1";
constexpr int16_t kPollByte = 48;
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
    return ReadingOf(serial_.READBYTE());
}
