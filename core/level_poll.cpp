#include <algorithm>
#include <cmath>

#include "monitor.h"

void CountReading(Monitor &m, int16_t raw, double level) {
    // No answer is no measurement: it would pull the energy mean down.
    if (m.Recorder == RecorderState::Idle || raw < 0)
        return;
    RecordingTally &tally = m.Tally;
    tally.lmax = tally.readings == 0 ? level : std::max(tally.lmax, level);
    tally.energy += std::pow(10.0, level / 10.0);
    ++tally.readings;
}

void PollMeter(Core &core) {
    Monitor &m = core.state;
    m.RawReading = core.meter.Poll();
    m.Level = core.meter.LevelOf(m.RawReading);
    core.form.SetText2Text("  " + NumberText(m.Level) + " dB(A)");
    m.ReadingTime = core.clock.NowMs();
    core.journal.ReadingTaken(m.ReadingTime, m.RawReading, m.Level);
    CountReading(m, m.RawReading, m.Level);
}
