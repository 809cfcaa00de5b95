#include "monitor.h"

namespace {
constexpr const char *kPortSettings = ":19200,N,8,1";

bool RecordingInProgress(Core &core) {
    // The buttons are the only record of the recorder's state: Pause is on
    // from a start until the next stop.
    return core.form.ButtonEnabled(RecordingButton::Command2);
}
} // namespace

void OpenPort(Core &core) {
    Monitor &m = core.state;
    m.PortSpec = "COM" + core.form.Text1Text() + kPortSettings;
    m.OpenResult = core.serial.OPENCOM(m.PortSpec);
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
}

void ShutDown(Core &core) {
    // A recording still running or paused is saved rather than thrown away.
    if (RecordingInProgress(core))
        StopRecording(core);
    core.serial.CLOSECOM();
}
