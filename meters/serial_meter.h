// The meter on the serial line: 19200,N,8,1 with DTR and RTS up; each poll
// sends the byte 48 and reads one byte back; the level is (raw - 50) / 2 dB(A).
#pragma once

#include "devices.h"

class SerialMeter : public Meter {
  public:
    explicit SerialMeter(SerialLine &serial) : serial_(serial) {}
    std::string Kind() const override { return "serial"; }
    // OPENCOM "COM<port>:19200,N,8,1"; DTR and RTS follow in Opened.
    bool Open(const std::string &port) override;
    void Opened(bool startingUp) override;
    void Close() override;
    std::string Line() const override { return line_; }
    // SENDBYTE 48, then READBYTE: as long as READBYTE may wait.
    Reading Poll() override;

    // OPENCOM's result for the last Open: 0 when it failed.
    int16_t OpenResult() const { return openResult_; }
    // The level in dB(A) of a byte, also of -1 (no answer): -25.5.
    static double LevelOf(int16_t raw) { return (raw - 50) / 2.0; }
    // The reading a byte gives: its level, or no answer for -1.
    static Reading ReadingOf(int16_t raw) {
        Reading reading;
        reading.raw = raw < 0 ? int16_t(-1) : raw;
        if (raw >= 0)
            reading.level = LevelOf(raw);
        return reading;
    }

  private:
    SerialLine &serial_;
    std::string line_;
    int16_t openResult_ = 0;
};
