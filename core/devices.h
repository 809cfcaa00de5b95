// The seams between the core and the outside: the window's controls, the
// meter, the serial line, the multimedia services, the clock, the tick's
// timer and the disk. The program binds them to
// the real window and libraries; tests bind them to fakes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char *kPauseCaption = "Aufnahme Pause";
inline constexpr const char *kResumeCaption = "Aufnahme Weiter";
inline constexpr const char *kPortMessage = "Schnittstelle nicht verfügbar";
inline constexpr const char *kAppName = "Schallwarte";

// The four recording buttons, Command1 to Command4.
enum class RecordingButton { Command1, Command2, Command3, Command4 };

// The window's controls as the core reads and writes them. Texts are UTF-8.
class Form {
  public:
    virtual ~Form() = default;
    virtual std::string Text1Text() = 0;
    virtual void SetText2Text(const std::string &text) = 0;
    virtual void SetForm1Caption(const std::string &text) = 0;
    virtual int HScroll1Value() = 0;
    virtual void SetLabel1Caption(const std::string &text) = 0;
    virtual std::string Command2Caption() = 0;
    virtual void SetCommand2Caption(const std::string &text) = 0;
    virtual void SetButtonEnabled(RecordingButton button, bool enabled) = 0;
    virtual bool ButtonEnabled(RecordingButton button) = 0;
    // Modal box with an OK button, no icon, titled with the program's name;
    // returns when the user has closed it.
    virtual void ShowMessage(const std::string &text) = 0;
};

// The serial-port library's routines, one to one.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    virtual int16_t OPENCOM(const std::string &spec) = 0;
    virtual void CLOSECOM() = 0;
    virtual void DTR(int16_t on) = 0;
    virtual void RTS(int16_t on) = 0;
    virtual int16_t TIMEINIT() = 0;
    virtual void SENDBYTE(int16_t value) = 0;
    virtual int16_t READBYTE() = 0;
};

// The recorder's command strings and the player, one to one.
class Multimedia {
  public:
    virtual ~Multimedia() = default;
    virtual uint32_t mciSendStringA(const std::string &command, char *returnBuffer,
                                    uint32_t bufferLength, int32_t callback) = 0;
    virtual bool sndPlaySoundA(const std::string &fileName, uint32_t flags) = 0;
    // The speech check of the recording saved last, when recordings are checked.
    struct SpeechCheck {
        bool checked = false;
        bool speech = false;
        double share = 0;      // of its seconds judged speech, 0..1
        bool withhold = false; // its audio goes once the record has its figures
    };
    virtual SpeechCheck LastRecordingSpeech() { return {}; }
};

// Milliseconds since the Unix epoch, UTC; and on a clock that only runs
// forward (CLOCK_MONOTONIC), for lengths: the wall clock may be stepped.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() = 0;
    virtual int64_t SteadyMs() = 0;
};

// The tick's timer: the core asks it whether the next tick is overdue
// after an operation that held the thread, and drops that tick.
class Ticker {
  public:
    virtual ~Ticker() = default;
    // True when the next tick is already due.
    virtual bool Overdue() = 0;
    // The next tick one full interval from now.
    virtual void Restart() = 0;
};

// The file system the recordings go to.
class Disk {
  public:
    virtual ~Disk() = default;
    // Bytes an ordinary user may still write there; none when it cannot be told.
    virtual std::optional<uint64_t> FreeBytes() = 0;
};

enum class FrequencyWeighting : uint8_t { A, C, Z };
// F and S exponential; Leq: an energy mean over the interval (the microphone's
// tick, an instrument's own Leq); Unknown: the meter does not say (the serial meter).
enum class TimeWeighting : uint8_t { Unknown, Fast, Slow, Leq };

// What the meter says about a reading, beside its weightings.
namespace level_flag {
inline constexpr uint32_t kHold = 1u << 0;    // display frozen by the hold key
inline constexpr uint32_t kMax = 1u << 1;     // shows a max-hold value
inline constexpr uint32_t kMin = 1u << 2;     // shows a min-hold value
inline constexpr uint32_t kOver = 1u << 3;    // over range
inline constexpr uint32_t kUnder = 1u << 4;   // under range
inline constexpr uint32_t kBattery = 1u << 5; // battery low
} // namespace level_flag

// One answer of a meter, as it gave it.
struct Reading {
    std::optional<double> level; // dB, to the meter's own resolution; empty: no answer
    int16_t raw = -1; // the serial meter's byte 0..255; -1 for every other meter and for no answer
    FrequencyWeighting weighting = FrequencyWeighting::A;
    TimeWeighting time = TimeWeighting::Unknown;
    uint32_t flags = 0; // level_flag bits
};
// True when the reading is a measurement: an answer, not on hold, not a max/min hold value.
bool Measuring(const Reading &reading);
// The flags as stored in readings.flags: space-separated words in the order
// "A C Z F S hold max min over under battery" (weighting first, then F or S
// when known, then the flags). The serial meter's reading gives "A".
std::string FlagsText(const Reading &reading);

// One meter: its own line and its own wire format.
class Meter {
  public:
    virtual ~Meter() = default;
    // The kind as runs.meter stores it: "serial", "microphone", "dt885x", ...
    virtual std::string Kind() const = 0;
    // Opens the meter on port `port` (the number the user typed, as text) with
    // the meter's own line settings. False when it cannot be opened; Problem()
    // then says why. May block as long as the line's open (a few ms for a
    // serial port, the sound server's connect timeout for the microphone).
    virtual bool Open(const std::string &port) = 0;
    virtual void Close() = 0;
    // The line as last opened, for runs.port and the events
    // ("COM1:19200,N,8,1", "COM2:9600,N,8,1", "microphone: <source name>").
    virtual std::string Line() const = 0;
    // One reading; blocks at most the meter's answer timeout (50 ms for the serial meter).
    virtual Reading Poll() = 0;
    // Why the last Open or Poll failed (missing, busy, permission, wrong meter), empty when fine.
    virtual std::string Problem() const { return {}; }
    // Called by the core after Open, once it has told the user of a failed
    // open: the line's last steps. The serial meter raises DTR and RTS here,
    // after the message box has been closed, and on the first open at
    // start-up (`startingUp`) prepares its timing.
    virtual void Opened(bool startingUp) { (void)startingUp; }
};

// One second of audio measured by the engine (microphone only), as one row of `seconds`.
struct SecondFigures {
    int64_t t = 0;      // ms since the epoch, UTC: the second's first sample
    bool audio = false; // false: no audio in this second; every figure below is then empty
    double laeq = 0, lceq = 0, lzeq = 0;
    double lafmax = 0, lafmin = 0, lasmax = 0;
    double lcpeak = 0, lzpeak = 0;
    std::array<double, 30>
        bands{}; // LZeq of the one-third octaves 25 Hz .. 20 kHz (IEC 61260-1 nominal centres)
};

enum class Trigger { Automatic, Manual };

// A recording from its start to its stop, as the journal receives it.
struct RecordingSummary {
    std::string file;    // as saved (may differ from the name at start)
    int64_t started = 0; // ms since the epoch: the start's tick or click (earlier with pre-roll)
    // The stop's tick or click: the last sample, before the save. Its start
    // plus its length on the monotonic clock, so a step of the wall clock
    // during it changes neither; pauses are timed the same way.
    int64_t ended = 0;
    Trigger trigger = Trigger::Automatic;
    int threshold = 0;    // dB(A) at the start
    double lmax = 0;      // highest level of the readings from started to ended, both included
    double laeq = 0;      // energy mean of the same readings
    int readings = 0;     // how many readings lmax and laeq are over (answers only)
    int64_t pausedMs = 0; // time spent paused
    bool saved = false;   // the recorder confirmed the save
    // The speech check ([recording] speech): -1 not checked, 0 none, 1 speech.
    int speech = -1;
    double speechShare = 0; // of its seconds judged speech
    bool withheld = false;  // its audio is removed once the record has this
    bool silent = false;    // saved, but the input delivered no audio for it: the file is silence
};

inline constexpr const char *kSpeechFlagged = "Sprache erkannt";
inline constexpr const char *kSpeechWithheld = "Ton zurückgehalten (Sprache)";

// What happened, in the order it happened; times from the Clock. Called on
// the core's thread, inside the tick or the click (SecondMeasured: on the
// measuring thread): implementations return at once and do their work
// elsewhere.
class Journal {
  public:
    virtual ~Journal() = default;
    // The tick's reading as the meter gave it, hold and no answer included.
    virtual void ReadingTaken(int64_t t, const Reading &reading) = 0;
    // One second of the microphone's audio, measured. Off the core's thread,
    // in time order; a journal that has no use for it leaves it.
    virtual void SecondMeasured(const SecondFigures &second) { (void)second; }
    virtual void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                                  int threshold) = 0;
    virtual void RecordingPaused(int64_t t) = 0;
    virtual void RecordingResumed(int64_t t) = 0;
    virtual void RecordingEnded(const RecordingSummary &recording) = 0;
    virtual void PortOpened(int64_t t, const std::string &spec, bool opened) = 0;
    virtual void ThresholdChanged(int64_t t, int threshold) = 0;
};
