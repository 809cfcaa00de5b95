// One capture device: the recorder's state over the shared input stream and
// the recording's file. The stream's blocks come in on the stream's thread;
// the parts of the time line between "record" and "pause"/"stop" go to the
// file, a new recording's first part led by the pre-roll.
#ifndef SCHALLWARTE_SOUND_CAPTURE_H
#define SCHALLWARTE_SOUND_CAPTURE_H

#include "input_stream.h"
#include "recording_file.h"
#include "speech_guard.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sound {

class Capture : public SampleConsumer {
  public:
    // Attaches to the shared input (connecting to the server and its default
    // input when nothing else listens). Returns a recorder error code; on
    // success `out` holds the device.
    static uint32_t open(std::unique_ptr<Capture> &out);
    ~Capture() override; // closes: an unsaved recording with audio stays hidden

    uint32_t record();
    // The pre-roll the newest recording began with.
    Clock::duration lastPreRoll() const;
    uint32_t pause();
    uint32_t stop();
    // On success savedName holds the name the recording was saved under.
    uint32_t save(const std::string &fileName, std::string &savedName);
    // Frames of the newest saved recording that the server delivered (the
    // rest is silence for what it did not); -1 before the first save.
    int64_t lastHeard() const;
    // The speech check of the recording saved last (none under keep).
    std::optional<speech::Verdict> lastSpeech() const;

    void onSamples(const SampleBlock &block) override;
    void onStreamLost() override;

  private:
    enum class Mode { Idle, Recording, Paused, Stopped };

    // A stretch of the stream's time line that belongs in the file. Times
    // are turned into positions by the first block that comes after them.
    struct Segment {
        Clock::time_point start;
        std::optional<Clock::time_point> end;
        int64_t startPosition = -1; // -1: not known yet
        int64_t endPosition = -1;   // -1: not known yet (or still recording)
        int64_t next = -1;          // the next position to write
        int64_t preRoll = 0;        // frames from the pre-roll buffer before start
        bool complete() const { return endPosition >= 0 && next >= endPosition; }
    };

    Capture() = default;
    void endSegment(Mode next);
    uint32_t takeFault();
    bool streamRunning() const;
    void waitForTail(std::unique_lock<std::mutex> &lock);
    bool fill(Segment &segment, const SampleBlock &block); // false: nothing more can be written
    bool leadIn(Segment &segment, int64_t upTo, std::optional<int64_t> end);
    bool endInSilence();
    void failRecording(uint32_t fault);

    bool attached_ = false;
    mutable std::mutex mutex_; // guards all below
    std::condition_variable written_;
    Clock::time_point lastBlock_{}; // when the stream last delivered
    Mode mode_ = Mode::Idle;
    std::unique_ptr<RecordingFile> file_;
    std::deque<Segment> segments_;
    uint32_t fault_ = 0; // reported by the next record, pause or stop
    bool lost_ = false;  // the stream was lost: "record" is refused until closed
    Clock::duration lastPreRoll_{};
    int64_t heard_ = 0;                   // frames of the recording the server delivered
    int64_t lastHeard_ = -1;              // of the newest saved recording; -1 before the first
    std::unique_ptr<SpeechGuard> speech_; // of file_, unless speech is kept
    std::optional<speech::Verdict> lastSpeech_;
};

// How recordings begun from now on are checked for speech (Keep: not at all).
void setSpeechMode(SpeechMode mode);
SpeechMode speechMode();

} // namespace sound

#endif
