#include "monitor.h"

namespace {
constexpr int kMaxCount = 5;
constexpr int kStartAt = 4;
constexpr int kStopAt = 1;
} // namespace

void UpdateThreshold(Core &core) {
    Monitor &m = core.state;
    m.Threshold = core.form.HScroll1Value();
    core.form.SetLabel1Caption(NumberText(m.Threshold) + " dB(A)");
    core.journal.ThresholdChanged(core.clock.NowMs(), m.Threshold);
}

void UpdateTrigger(Core &core) {
    Monitor &m = core.state;
    if (m.Level > m.Threshold) {
        m.TriggerCount = m.TriggerCount + 1;
        // A rise jumps over 1, so it never stops a recording.
        if (m.TriggerCount == 1)
            m.TriggerCount = 2;
    }
    if (m.Level < m.Threshold)
        m.TriggerCount = m.TriggerCount - 1;
    if (m.TriggerCount > kMaxCount)
        m.TriggerCount = kMaxCount;
    if (m.TriggerCount < 0)
        m.TriggerCount = 0;
    if (m.TriggerCount == kStartAt)
        StartRecordingAs(core, Trigger::Automatic);
    if (m.TriggerCount == kStopAt)
        StopRecording(core);
}

// The free-space guard let go: while it is still loud the count stands at or
// above the start and would start nothing until it passed 4 again.
void ReleaseRecordings(Core &core) {
    Monitor &m = core.state;
    m.RecordingHeld = false;
    if (m.TriggerCount >= kStartAt && m.Recorder == RecorderState::Idle)
        StartRecordingAs(core, Trigger::Automatic);
}
