// Fakes at the core's boundary: each records what the core asked of it in
// one shared journal, so a test can check the order across devices.
#pragma once

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitor.h"
#include "serial_meter.h"

using CallLog = std::vector<std::string>;

class FakeForm : public Form {
  public:
    explicit FakeForm(CallLog &journal) : journal_(journal) {}

    std::string text1 = "1";
    std::string text2 = "0";
    std::string title = "Schallwarte";
    std::string label1 = "80 dB(A)";
    std::string command2 = kPauseCaption;
    int scrollValue = 80;
    bool enabled[4] = {true, false, false, false};

    std::string Text1Text() override { return text1; }
    void SetText2Text(const std::string &text) override { text2 = text; }
    void SetForm1Caption(const std::string &text) override { title = text; }
    int HScroll1Value() override { return scrollValue; }
    void SetLabel1Caption(const std::string &text) override { label1 = text; }
    std::string Command2Caption() override { return command2; }
    void SetCommand2Caption(const std::string &text) override { command2 = text; }
    void SetButtonEnabled(RecordingButton button, bool on) override {
        enabled[static_cast<int>(button)] = on;
    }
    bool ButtonEnabled(RecordingButton button) override {
        return enabled[static_cast<int>(button)];
    }
    void ShowMessage(const std::string &text) override { journal_.push_back("message " + text); }

  private:
    CallLog &journal_;
};

class FakeSerial : public SerialLine {
  public:
    explicit FakeSerial(CallLog &journal) : journal_(journal) {}

    int16_t openResult = 1;
    std::deque<int16_t> readings;

    int16_t OPENCOM(const std::string &spec) override {
        journal_.push_back("OPENCOM " + spec);
        return openResult;
    }
    void CLOSECOM() override { journal_.push_back("CLOSECOM"); }
    void DTR(int16_t on) override { journal_.push_back("DTR " + std::to_string(on)); }
    void RTS(int16_t on) override { journal_.push_back("RTS " + std::to_string(on)); }
    int16_t TIMEINIT() override {
        journal_.push_back("TIMEINIT");
        return 0;
    }
    void SENDBYTE(int16_t value) override {
        journal_.push_back("SENDBYTE " + std::to_string(value));
    }
    int16_t READBYTE() override {
        journal_.push_back("READBYTE");
        if (readings.empty())
            return -1;
        int16_t next = readings.front();
        readings.pop_front();
        return next;
    }

  private:
    CallLog &journal_;
};

class FakeMedia : public Multimedia {
  public:
    explicit FakeMedia(CallLog &journal) : journal_(journal) {}

    struct Call {
        std::string command;
        std::string reply; // the buffer as handed over
        uint32_t length;
        int32_t callback;
    };
    std::vector<Call> calls;
    std::string answer;  // written into the reply buffer
    std::string savedAs; // with no answer: what a "save" replies, the name saved under

    uint32_t mciSendStringA(const std::string &command, char *returnBuffer, uint32_t bufferLength,
                            int32_t callback) override {
        journal_.push_back(command);
        calls.push_back({command, std::string(returnBuffer, bufferLength), bufferLength, callback});
        const bool save = answer.empty() && command.rfind("save ", 0) == 0;
        const std::string &reply = save && !savedAs.empty() ? savedAs : answer;
        reply.copy(returnBuffer, bufferLength);
        if (reply.size() < bufferLength)
            returnBuffer[reply.size()] = '\0';
        return answer.empty() ? 0 : 263;
    }
    bool sndPlaySoundA(const std::string &fileName, uint32_t flags) override {
        journal_.push_back("play " + fileName + " " + std::to_string(flags));
        return true;
    }

  private:
    CallLog &journal_;
};

// Time stands still until a test moves it. Moving `now` moves both clocks;
// Step moves the wall clock alone, as setting the clock by hand does.
class FakeClock : public Clock {
  public:
    int64_t now = 1'800'000'000'000;
    int64_t NowMs() override { return now; }
    int64_t SteadyMs() override { return now - stepped_; }
    void Step(int64_t by) {
        now += by;
        stepped_ += by;
    }

  private:
    int64_t stepped_ = 0;
};

// The tick's timer as a test sets it: overdue until restarted.
class FakeTicker : public Ticker {
  public:
    bool overdue = false;
    int restarts = 0;
    bool Overdue() override { return overdue; }
    void Restart() override {
        ++restarts;
        overdue = false;
    }
};

// A disk whose free space a test sets; none: it cannot be told.
class FakeDisk : public Disk {
  public:
    std::optional<uint64_t> free = uint64_t(1) << 40;
    std::optional<uint64_t> FreeBytes() override { return free; }
};

// Everything the core reported, each kind in its own list.
class FakeRecord : public Journal {
  public:
    struct Reading {
        int64_t t;
        int16_t raw;
        double level;
    };
    struct Start {
        int64_t t;
        std::string file;
        Trigger trigger;
        int threshold;
    };
    struct Port {
        int64_t t;
        std::string spec;
        bool opened;
    };
    std::vector<Reading> readings;
    std::vector<Start> starts;
    std::vector<int64_t> pauses, resumes;
    std::vector<RecordingSummary> ended;
    std::vector<Port> ports;
    std::vector<std::pair<int64_t, int>> thresholds;

    // As the core had it: the byte, and -25.5 for no answer.
    void ReadingTaken(int64_t t, const ::Reading &reading) override {
        readings.push_back({t, reading.raw, reading.level.value_or(-25.5)});
        given.push_back(reading);
    }
    std::vector<::Reading> given; // as the meter gave them
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override {
        starts.push_back({t, file, trigger, threshold});
    }
    void RecordingPaused(int64_t t) override { pauses.push_back(t); }
    void RecordingResumed(int64_t t) override { resumes.push_back(t); }
    void RecordingEnded(const RecordingSummary &recording) override { ended.push_back(recording); }
    void PortOpened(int64_t t, const std::string &spec, bool opened) override {
        ports.push_back({t, spec, opened});
    }
    void ThresholdChanged(int64_t t, int threshold) override {
        thresholds.push_back({t, threshold});
    }
};

// A monitor wired to fakes, started up as the window's Load would.
struct Rig {
    CallLog journal;
    Monitor state;
    FakeForm form{journal};
    FakeSerial serial{journal};
    FakeMedia media{journal};
    SerialMeter meter{serial};
    FakeClock clock;
    FakeRecord record;
    Core core{state, form, media, meter, clock, record};

    void startUp() {
        StartUp(core);
        journal.clear();
    }
};

// A fresh working directory for the life of a test: file names depend on
// what already exists there.
class ScratchDirectory {
  public:
    ScratchDirectory() : previous_(std::filesystem::current_path()) {
        char pattern[] = "/tmp/schallwarte-core-XXXXXX";
        dir_ = mkdtemp(pattern);
        std::filesystem::current_path(dir_);
    }
    ~ScratchDirectory() {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  private:
    std::filesystem::path previous_;
    std::filesystem::path dir_;
};
