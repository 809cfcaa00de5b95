#include "monitor.h"

namespace {
constexpr const char *kPortSettings = ":19200,N,8,1";
} // namespace

void OpenPort(Core &core) {
    Monitor &m = core.state;
    m.PortSpec = "COM" + core.form.Text1Text() + kPortSettings;
    m.OpenResult = core.serial.OPENCOM(m.PortSpec);
    core.journal.PortOpened(core.clock.NowMs(), m.PortSpec, m.OpenResult != 0);
    if (m.OpenResult == 0)
        core.form.ShowMessage(kPortMessage);
    core.serial.DTR(1);
    core.serial.RTS(1);
}

void StartUp(Core &core) {
    Monitor &m = core.state;
    OpenPort(core);
    core.serial.TIMEINIT();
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
    core.serial.CLOSECOM();
}
