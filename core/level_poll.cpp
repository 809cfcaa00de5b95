#include <algorithm>
#include <cmath>

#include "monitor.h"

namespace {
// What the display and the trigger get for no answer: the serial meter's -1.
constexpr double kNoAnswerLevel = -25.5;
} // namespace

void CountReading(Monitor &m) {
    // No answer is no measurement: it would pull the energy mean down.
    if (m.Recorder == RecorderState::Idle || !m.Measured)
        return;
    const double level = m.Level;
    RecordingTally &tally = m.Tally;
    tally.lmax = tally.readings == 0 ? level : std::max(tally.lmax, level);
    tally.energy += std::pow(10.0, level / 10.0);
    ++tally.readings;
}

void PollMeter(Core &core) {
    Monitor &m = core.state;
    const Reading reading = core.meter.Poll();
    // A held, max or min value is not this moment's level: shown and
    // triggered on as no answer, kept by the journal as the meter gave it.
    m.Measured = Measuring(reading);
    m.SilentPolls = reading.level ? 0 : m.SilentPolls + 1;
    m.RawReading = reading.raw;
    m.Level = m.Measured ? *reading.level : kNoAnswerLevel;
    core.form.SetText2Text("  " + NumberText(m.Level) + " dB(A)");
    m.ReadingTime = core.clock.NowMs();
    m.ReadingSteady = core.clock.SteadyMs();
    core.journal.ReadingTaken(m.ReadingTime, reading);
    CountReading(m);
}
