// One capture device: the default input of the sound server, written to a
// temporary WAV file in the working directory while it runs.
#ifndef SCHALLWARTE_SOUND_CAPTURE_H
#define SCHALLWARTE_SOUND_CAPTURE_H

#include "pulse_session.h"

#include <cstdint>
#include <memory>
#include <string>

#include <sndfile.h>

namespace sound {

constexpr int captureRate = 48000;

class Capture {
  public:
    // Connects to the server and its default input (corked). Returns a
    // recorder error code; on success `out` holds the device.
    static uint32_t open(std::unique_ptr<Capture> &out);
    ~Capture(); // closes: an unsaved temporary file is removed

    uint32_t record();
    uint32_t pause();
    uint32_t stop();
    uint32_t save(const std::string &fileName);

  private:
    enum class Mode { Idle, Recording, Paused, Stopped };

    struct TempFile {
        std::string path;
        int fd = -1;
        SNDFILE *sound = nullptr; // null once finished
        bool broken = false;      // a write failed
    };

    Capture() = default;
    uint32_t connectStream(Clock::time_point deadline);
    uint32_t createFile();
    uint32_t resume();
    void endSegment(Mode next);
    uint32_t takeFault();
    uint32_t finishFile();
    void discardFile();
    void cork(bool corked);
    bool flushServerBuffer();
    void failRecording(uint32_t fault);

    static void onRead(pa_stream *stream, size_t bytes, void *userdata);
    static void onStreamState(pa_stream *stream, void *userdata);
    void readAvailable();
    void writeFrames(const int16_t *samples, std::size_t frames);

    // Everything below is guarded by the session's mainloop lock.
    std::unique_ptr<PulseSession> session_;
    pa_stream *stream_ = nullptr;
    bool streamDead_ = false;
    Mode mode_ = Mode::Idle;
    std::unique_ptr<TempFile> file_;
    uint32_t fault_ = 0; // reported by the next record, pause or stop
    int64_t framesWritten_ = 0;
    int64_t framesAtSegmentStart_ = 0;
    int64_t frameLimit_ = -1; // while a segment is ending: write no further
    int64_t framesSinceHeader_ = 0;
    Clock::time_point segmentStart_{};
};

} // namespace sound

#endif
