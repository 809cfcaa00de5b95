#include "monitor.h"

namespace {
constexpr int16_t kPollByte = 48;
}

void PollMeter(Core &core) {
    Monitor &m = core.state;
    core.serial.SENDBYTE(kPollByte);
    m.RawReading = core.serial.READBYTE();
    m.Level = (m.RawReading - 50) / 2.0;
    core.form.SetText2Text("  " + NumberText(m.Level) + " dB(A)");
}
