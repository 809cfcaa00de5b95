#include <algorithm>
#include <cmath>
#include <filesystem>

#include "monitor.h"

namespace {
constexpr uint32_t kReplyLength = 128;
constexpr uint32_t kPlaySync = 0;

std::string FileNameFor(int number) {
    return "Laerm" + NumberText(-number) + ".wav";
}

// The number in a name FileNameFor made, or -1 for any other name.
int NumberIn(const std::string &name) {
    const std::string prefix = "Laerm-", suffix = ".wav";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(digits);
}

// The highest N of a Laerm-N.wav in the working directory, 0 for none;
// looked at on every start, as another copy of the program may add files.
int HighestNumberHere() {
    int highest = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(".", error), end; !error && it != end;
         it.increment(error))
        highest = std::max(highest, NumberIn(it->path().filename().string()));
    return highest;
}

// The number after the highest one in the working directory (and after
// FileNumber), never a gap below it: the names sort by time. A name still
// taken (a file the scan missed) is skipped, never overwritten.
int NextFileNumber(int from) {
    int number = std::max(from, HighestNumberHere() + 1);
    std::error_code error;
    while (std::filesystem::exists(FileNameFor(number), error))
        ++number;
    return number;
}

uint32_t SendForResult(Core &core, const std::string &command) {
    Monitor &m = core.state;
    if (m.MciReply.size() < kReplyLength)
        m.MciReply.resize(kReplyLength, ' ');
    return core.media.mciSendStringA(command, m.MciReply.data(), kReplyLength, m.MciCallback);
}

// Another copy of the program may have taken the name meanwhile; the
// recorder then saves under the next free number and names it in its reply.
// Play, the title and the next number follow the file that was saved.
void FollowSavedFile(Core &core, uint32_t result) {
    Monitor &m = core.state;
    const auto end = m.MciReply.find('\0');
    if (result != 0 || end == std::string::npos)
        return; // no answer written
    const std::string saved = m.MciReply.substr(0, end);
    // A name is one word without a directory.
    if (saved.empty() || saved == m.RecordFile || saved.find_first_of(" \t/") != std::string::npos)
        return;
    m.RecordFile = saved;
    const int number = NumberIn(saved);
    if (number >= m.FileNumber)
        m.FileNumber = number + 1;
    core.form.SetForm1Caption(std::string(kAppName) + "  " + m.RecordFile);
}

// A recording found to hold speech says so in the title until the next one.
void ShowSpeech(Core &core, const Multimedia::SpeechCheck &check) {
    if (!check.checked || !check.speech)
        return;
    core.form.SetForm1Caption(std::string(kAppName) + "  " + core.state.RecordFile + "  " +
                              (check.withhold ? kSpeechWithheld : kSpeechFlagged));
}

void SetButtons(Core &core, int start, int pause, int stop, int play) {
    // -1 leaves a button as it is.
    const int states[] = {start, pause, stop, play};
    const RecordingButton buttons[] = {RecordingButton::Command1, RecordingButton::Command2,
                                       RecordingButton::Command3, RecordingButton::Command4};
    for (int i = 0; i < 4; ++i)
        if (states[i] >= 0)
            core.form.SetButtonEnabled(buttons[i], states[i] == 1);
}

void BeginRecording(Core &core, Trigger trigger) {
    Monitor &m = core.state;
    // A recording the trigger starts begins with its tick's reading.
    const bool tick = trigger == Trigger::Automatic;
    m.Tally = RecordingTally{};
    m.Tally.started = tick ? m.ReadingTime : core.clock.NowMs();
    m.Tally.steadyStarted = tick ? m.ReadingSteady : core.clock.SteadyMs();
    m.Tally.trigger = trigger;
    m.Tally.threshold = m.Threshold;
    m.Recorder = RecorderState::Recording;
    core.journal.RecordingStarted(m.Tally.started, m.RecordFile, trigger, m.Threshold);
    if (tick)
        CountReading(m);
}

// A time within the recording in progress: its start on the wall clock
// plus the time since on the monotonic clock.
int64_t RecordingNow(Core &core) {
    const RecordingTally &tally = core.state.Tally;
    return tally.started + (core.clock.SteadyMs() - tally.steadyStarted);
}

void EndPause(Core &core, int64_t now) {
    RecordingTally &tally = core.state.Tally;
    tally.pausedMs += now - tally.pausedSince;
    core.state.Recorder = RecorderState::Recording;
    core.journal.RecordingResumed(now);
}

RecordingSummary Summary(const Monitor &m, int64_t now, bool saved) {
    const RecordingTally &tally = m.Tally;
    RecordingSummary summary;
    summary.file = m.RecordFile;
    summary.started = tally.started;
    summary.ended = now;
    summary.trigger = tally.trigger;
    summary.threshold = tally.threshold;
    summary.readings = tally.readings;
    if (tally.readings > 0) {
        summary.lmax = tally.lmax;
        summary.laeq = 10.0 * std::log10(tally.energy / tally.readings);
    }
    summary.pausedMs = tally.pausedMs;
    if (m.Recorder == RecorderState::Paused)
        summary.pausedMs += now - tally.pausedSince;
    summary.saved = saved;
    return summary;
}
} // namespace

void SendRecorderCommand(Core &core, const std::string &command) {
    SendForResult(core, command);
}

void StartRecording(Core &core) {
    StartRecordingAs(core, Trigger::Manual);
}

void StartRecordingAs(Core &core, Trigger trigger) {
    Monitor &m = core.state;
    // Held for lack of disk space: better no recording than a broken one.
    if (m.RecordingHeld)
        return;
    int number = NextFileNumber(m.FileNumber);
    m.RecordFile = FileNameFor(number);
    m.FileNumber = number + 1;
    m.MciReply = std::string(kReplyLength, ' ');
    core.form.SetForm1Caption(std::string(kAppName) + "  " + m.RecordFile);
    SendRecorderCommand(core, "open new type waveaudio alias capture");
    SendRecorderCommand(core, "record capture");
    SetButtons(core, 0, 1, 1, 0);
    // A start during a recording goes on with the same recording: the
    // recorder refuses the second open, and the record command resumes.
    if (m.Recorder == RecorderState::Idle)
        BeginRecording(core, trigger);
    else if (m.Recorder == RecorderState::Paused)
        EndPause(core, RecordingNow(core));
}

void TogglePause(Core &core) {
    Monitor &m = core.state;
    const int64_t now = RecordingNow(core);
    if (core.form.Command2Caption() == kPauseCaption) {
        SendRecorderCommand(core, "pause capture");
        core.form.SetCommand2Caption(kResumeCaption);
        SetButtons(core, 0, -1, 0, 0);
        if (m.Recorder == RecorderState::Recording) {
            m.Recorder = RecorderState::Paused;
            m.Tally.pausedSince = now;
            core.journal.RecordingPaused(now);
        }
    } else {
        SendRecorderCommand(core, "record capture");
        core.form.SetCommand2Caption(kPauseCaption);
        SetButtons(core, 0, -1, 1, 0);
        if (m.Recorder == RecorderState::Paused)
            EndPause(core, now);
    }
}

void StopRecording(Core &core) {
    Monitor &m = core.state;
    // The recording's last sample: the saving that follows takes its time.
    const int64_t stopped = RecordingNow(core);
    m.MciReply = std::string(kReplyLength, ' ');
    SendRecorderCommand(core, "stop capture");
    const uint32_t saveResult = SendForResult(core, "save capture " + m.RecordFile);
    FollowSavedFile(core, saveResult);
    const auto check =
        saveResult == 0 ? core.media.LastRecordingSpeech() : Multimedia::SpeechCheck{};
    ShowSpeech(core, check);
    SendRecorderCommand(core, "close capture");
    SetButtons(core, 1, 0, 0, 1);
    if (m.Recorder == RecorderState::Idle)
        return;
    RecordingSummary summary = Summary(m, stopped, saveResult == 0);
    if (check.checked) {
        summary.speech = check.speech ? 1 : 0;
        summary.speechShare = check.share;
        summary.withheld = check.speech && check.withhold;
    }
    core.journal.RecordingEnded(summary);
    m.Recorder = RecorderState::Idle;
}

void ContinueNumberingAfter(Monitor &m, int highest) {
    m.FileNumber = std::max(m.FileNumber, highest + 1);
}

void PlayRecording(Core &core) {
    core.media.sndPlaySoundA(core.state.RecordFile, kPlaySync);
    SetButtons(core, 1, 0, 0, -1);
}
