#include "monitor.h"

namespace {
void Open(Core &core, bool startingUp) {
    Monitor &m = core.state;
    const bool opened = core.meter.Open(core.form.Text1Text());
    m.PortSpec = core.meter.Line();
    m.OpenResult = opened ? 1 : 0;
    core.journal.PortOpened(core.clock.NowMs(), m.PortSpec, opened);
    if (!opened)
        core.form.ShowMessage(kPortMessage);
    core.meter.Opened(startingUp);
}
} // namespace

void OpenPort(Core &core) {
    Open(core, false);
}

void StartUp(Core &core) {
    Monitor &m = core.state;
    Open(core, true);
    m.RecordFile = "Test.wav";
    m.FileNumber = 1;
    m.Threshold = 80;
    m.Recorder = RecorderState::Idle;
    // The journal learns the threshold in force from the start, not only its changes.
    core.journal.ThresholdChanged(core.clock.NowMs(), m.Threshold);
}

void ShutDown(Core &core) {
    // A recording still running or paused is saved rather than thrown away.
    if (core.state.Recorder != RecorderState::Idle)
        StopRecording(core);
    core.meter.Close();
}
