#include "session.h"

#include <utility>

namespace {
const char *OperationName(Session::Operation operation) {
    const std::pair<Session::Operation, const char *> names[] = {
        {StartUp, "StartUp"},
        {OpenPort, "OpenPort"},
        {StartRecording, "StartRecording"},
        {TogglePause, "TogglePause"},
        {StopRecording, "StopRecording"},
        {PlayRecording, "PlayRecording"},
        {UpdateThreshold, "UpdateThreshold"}};
    for (auto [known, name] : names)
        if (known == operation)
            return name;
    return "operation";
}

std::chrono::microseconds Since(std::chrono::steady_clock::time_point began) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 began);
}
} // namespace

void Session::HoldingForm::SetButtonEnabled(RecordingButton button, bool enabled) {
    if (button == RecordingButton::Command1) {
        startWanted_ = enabled;
        enabled = enabled && !state_.RecordingHeld;
    }
    form_.SetButtonEnabled(button, enabled);
}

void Session::HoldingForm::ShowHold(bool held) {
    form_.SetButtonEnabled(RecordingButton::Command1, startWanted_ && !held);
}

Session::Session(Form &form, Multimedia &media, Meter &meter, Clock &clock, Journal &journal,
                 Ticker &ticker, SessionPolicy policy)
    : form_(form, state_), core_{state_, form_, media, meter, clock, journal}, ticker_(ticker),
      policy_(policy), levels_(policy.levelsKeptMs) {}

void Session::GuardSpace(Disk &disk, uint64_t minFreeMb) {
    disk_ = &disk;
    guard_ = SpaceGuard(minFreeMb);
}

template <typename Body> bool Session::RunNamed(const char *name, Body body) {
    if (busy_ || ended_)
        return false;
    busy_ = true;
    const auto began = std::chrono::steady_clock::now();
    body();
    const auto took = Since(began);
    for (SessionEvents *watcher : watchers_)
        watcher->OperationRan(name, state_, took);
    busy_ = false;
    // An operation that held the thread past the tick's time (playback)
    // would otherwise get a late tick right behind it.
    if (ticker_.Overdue())
        ticker_.Restart();
    if (stopPending_)
        StopHeldRecording();
    return true;
}

bool Session::Run(Operation operation) {
    return RunNamed(OperationName(operation), [this, operation] { operation(core_); });
}

void Session::Start() {
    Run(StartUp);
    CheckSpace();
}

void Session::Tick() {
    if (ended_)
        return;
    CheckSpace();
    RunNamed("tick", [this] { TickOnce(); });
}

void Session::TickOnce() {
    ++ticks_;
    PollMeter(core_);
    SayMeterProblem();
    UpdateTrigger(core_);
    const bool lost = state_.OpenResult == 0 || state_.SilentPolls >= kLostAfterPolls;
    if (lost && policy_.reopenEveryTicks > 0 && ticks_ % policy_.reopenEveryTicks == 0)
        OpenPort(core_);
}

// A meter that says why it gave no answer (nothing on the line, another
// family's frames, gone) is heard once per change.
void Session::SayMeterProblem() {
    std::string problem = core_.meter.Problem();
    if (problem == lastProblem_)
        return;
    lastProblem_ = std::move(problem);
    for (SessionEvents *watcher : watchers_)
        watcher->MeterProblem(lastProblem_);
}

void Session::CheckSpace() {
    if (!disk_)
        return;
    switch (guard_.Check(*disk_)) {
    case SpaceGuard::Change::Low:
        for (SessionEvents *watcher : watchers_)
            watcher->SpaceLow(guard_.FreeBytes(), guard_.MinFreeBytes());
        HoldRecordings(true);
        break;
    case SpaceGuard::Change::Back:
        for (SessionEvents *watcher : watchers_)
            watcher->SpaceBack(guard_.FreeBytes());
        HoldRecordings(false);
        break;
    case SpaceGuard::Change::None:
        break;
    }
}

void Session::HoldRecordings(bool held) {
    form_.ShowHold(held);
    if (!held) {
        stopPending_ = false;
        // While another operation runs the hold just ends; the next tick's
        // trigger starts what the noise asks for.
        if (busy_)
            state_.RecordingHeld = false;
        else
            Run(ReleaseRecordings);
        return;
    }
    state_.RecordingHeld = true;
    StopHeldRecording();
}

// Run does nothing while another operation runs (an "Open COM" box open):
// the stop is then made when that operation ends.
void Session::StopHeldRecording() {
    stopPending_ = false;
    if (!state_.RecordingHeld || state_.Recorder == RecorderState::Idle)
        return;
    if (busy_)
        stopPending_ = true;
    else
        Run(StopRecording);
}

bool Session::End() {
    if (ended_)
        return true;
    if (busy_)
        return false;
    busy_ = true; // for good: nothing runs after the shut-down
    const auto began = std::chrono::steady_clock::now();
    ShutDown(core_);
    ended_ = true;
    const auto took = Since(began);
    for (SessionEvents *watcher : watchers_)
        watcher->OperationRan("ShutDown", state_, took);
    return true;
}
