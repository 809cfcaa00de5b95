// One monitor from its start-up to its shut-down, the same for the window
// and the headless mode: the operations run one at a time (the busy guard),
// and the tick's policy: an overdue tick is dropped, a lost meter is opened
// again, recordings are held while the disk is nearly full. The front end
// only brings the ticks, the clicks and the words; everything else is
// reached through the seams in devices.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "level_history.h"
#include "monitor.h"
#include "space_guard.h"

// What a front end wants of the tick.
struct SessionPolicy {
    // A lost meter (its open failed, or kLostAfterPolls polls in a row went
    // unanswered) is opened again every this many ticks; 0: only by hand.
    // The window leaves it to "Open COM": a failed open there is a box.
    int reopenEveryTicks = 0;
    // How far back the levels go: a day for Verlauf, the longest LAeq
    // window where only the metrics read them.
    int64_t levelsKeptMs = LevelHistory::kDayMs;
};

// What the session tells its front end, to say in its own words. Each call
// comes on the session's thread and returns at once.
class SessionEvents {
  public:
    virtual ~SessionEvents() = default;
    // The disk went below the minimum: recordings are held from now on.
    virtual void SpaceLow(uint64_t freeBytes, uint64_t minFreeBytes) {
        (void)freeBytes;
        (void)minFreeBytes;
    }
    // There is room again: recordings start again.
    virtual void SpaceBack(uint64_t freeBytes) { (void)freeBytes; }
    // Why the meter gives no answer, each time that changes; empty once it answers.
    virtual void MeterProblem(const std::string &problem) { (void)problem; }
    // After each operation and after the shut-down, with how long it ran.
    virtual void OperationRan(const char *name, const Monitor &state,
                              std::chrono::microseconds took) {
        (void)name;
        (void)state;
        (void)took;
    }
};

class Session {
  public:
    using Operation = void (*)(Core &);
    static constexpr int kLostAfterPolls = 4;

    // form, media, meter, clock, journal and ticker outlive the session;
    // nothing of them is used before Start.
    Session(Form &form, Multimedia &media, Meter &meter, Clock &clock, Journal &journal,
            Ticker &ticker, SessionPolicy policy = {});
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Told of everything above, in the order added. Before Start.
    void Watch(SessionEvents &events) { watchers_.push_back(&events); }
    // Holds recordings while `disk` has less than minFreeMb free (0: never). Before Start.
    void GuardSpace(Disk &disk, uint64_t minFreeMb);

    // Runs one operation to its end. While another one runs (inside a message
    // box's own loop) or after End, nothing happens: what falls due then is
    // dropped, not queued. False when it did not run.
    bool Run(Operation operation);
    // StartUp, and a first look at the disk.
    void Start();
    // One tick: the disk looked at (also while another operation runs: a hold
    // then stops the recording once that operation has ended), then a poll,
    // the trigger, and a lost meter opened again as the policy says.
    void Tick();
    // While held, no recording starts and "Aufnahme Start" is disabled;
    // holding stops and saves a running recording, as soon as no other
    // operation runs. The space guard holds and releases through this.
    void HoldRecordings(bool held);
    // The shut-down (a running recording saved, the meter closed), once.
    // False while another operation runs: call again once it has ended.
    bool End();

    bool Busy() const { return busy_; }
    bool Ended() const { return ended_; }
    Monitor &State() { return state_; }
    const Monitor &State() const { return state_; }
    Clock &Time() { return core_.clock; }
    // The levels, recordings and running LAeq of the run, the one copy that
    // Verlauf, the Pegelampel and the metrics read. Fed through the journal
    // by whoever puts it there, ahead of everything that reads it.
    LevelHistory &Levels() { return levels_; }

  private:
    // The front end's form, with "Aufnahme Start" kept disabled while
    // recordings are held: a start then would do nothing.
    class HoldingForm : public Form {
      public:
        HoldingForm(Form &form, const Monitor &state) : form_(form), state_(state) {}
        void ShowHold(bool held);

        std::string Text1Text() override { return form_.Text1Text(); }
        void SetText2Text(const std::string &text) override { form_.SetText2Text(text); }
        void SetForm1Caption(const std::string &text) override { form_.SetForm1Caption(text); }
        int HScroll1Value() override { return form_.HScroll1Value(); }
        void SetLabel1Caption(const std::string &text) override { form_.SetLabel1Caption(text); }
        std::string Command2Caption() override { return form_.Command2Caption(); }
        void SetCommand2Caption(const std::string &text) override {
            form_.SetCommand2Caption(text);
        }
        void SetButtonEnabled(RecordingButton button, bool enabled) override;
        bool ButtonEnabled(RecordingButton button) override { return form_.ButtonEnabled(button); }
        void ShowMessage(const std::string &text) override { form_.ShowMessage(text); }

      private:
        Form &form_;
        const Monitor &state_;
        bool startWanted_ = true; // what the core last set "Aufnahme Start" to
    };

    template <typename Body> bool RunNamed(const char *name, Body body);
    void TickOnce();
    void CheckSpace();
    void StopHeldRecording();
    void SayMeterProblem();

    Monitor state_;
    HoldingForm form_;
    Core core_;
    Ticker &ticker_;
    SessionPolicy policy_;
    LevelHistory levels_;
    Disk *disk_ = nullptr;
    SpaceGuard guard_{0};
    std::vector<SessionEvents *> watchers_;
    bool busy_ = false;
    bool ended_ = false;
    bool stopPending_ = false; // a hold came while another operation ran
    long ticks_ = 0;
    std::string lastProblem_;
};
