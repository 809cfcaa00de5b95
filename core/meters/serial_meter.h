// The meter on the serial line: each poll sends the byte 48 and reads one
// byte back; the level is (raw - 50) / 2 dB(A).
#pragma once

#include "devices.h"

class SerialMeter : public Meter {
  public:
    explicit SerialMeter(SerialLine &serial) : serial_(serial) {}
    // SENDBYTE 48, then READBYTE: as long as READBYTE may wait.
    int16_t Poll() override;
    double LevelOf(int16_t raw) const override;

  private:
    SerialLine &serial_;
};
