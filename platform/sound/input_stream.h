// The sound server's default input as one stream of 16-bit mono 48 kHz
// samples on a time line of its own, handed to consumers block by block.
//
// The time line is the clock's: position 0 is the moment the stream was
// opened, and a block sits where its first sample was taken, as far as its
// arrival tells. What the server did not deliver (the time an idle input
// takes to resume, a null sink with nothing playing, a stall) is a gap
// between blocks, which consumers fill with silence; a backlog that would
// put more audio on the time line than the clock has run is dropped.
//
// The stream runs from open until it is destroyed. When the server goes away
// it reconnects on a thread of its own (an attempt every quarter second, each
// bounded, for at most reconnectWindow); the time line goes on meanwhile, so
// the first block after a reconnect starts where the wall clock says, and
// the positions in between carry no audio.
#ifndef SCHALLWARTE_SOUND_INPUT_STREAM_H
#define SCHALLWARTE_SOUND_INPUT_STREAM_H

#include "pulse_session.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sound {

constexpr int captureRate = 48000;
constexpr auto reconnectWindow = std::chrono::seconds(30);

// Frames in a stretch of time at the capture rate.
int64_t framesIn(Clock::duration elapsed);

struct SampleBlock {
    const int16_t *samples;
    std::size_t frames;
    int64_t position;           // time line position of the first sample, in frames
    Clock::time_point captured; // when the first sample was taken (by the stream's clock)

    // The time line position of the sample taken at `when`, by this block's reckoning.
    int64_t positionAt(Clock::time_point when) const {
        return position + framesIn(when - captured);
    }
};

// Gets the blocks on the stream's thread, in time line order, with gaps
// where the server delivered nothing. Must not call back into the stream.
class SampleConsumer {
  public:
    virtual ~SampleConsumer() = default;
    virtual void onSamples(const SampleBlock &block) = 0;
    // The server stayed away for the whole reconnect window; no block follows.
    virtual void onStreamLost() {}
};

class InputStream {
  public:
    enum class State { Running, Reconnecting, Lost };

    // Connects to the server and its default input and starts taking audio
    // for the consumer. Returns a recorder error code: RECORDER_ERR_NO_SERVER
    // when no server is there, RECORDER_ERR_NO_INPUT when it has no input. A
    // server that is there but has not answered by the deadline is waited
    // for on the keeper's thread (the stream starts Reconnecting).
    static uint32_t open(SampleConsumer &consumer, Clock::time_point deadline,
                         std::unique_ptr<InputStream> &out);
    // Stops; no consumer call runs or follows once it returns. Waits for a
    // reconnect attempt under way (at most reconnectAttempt).
    ~InputStream();

    State state() const;
    // The time line position of the sample taken at `when`, by the stream's
    // clock: also for a time at which the server delivered nothing.
    int64_t positionAt(Clock::time_point when) const;

  private:
    struct Connection;

    explicit InputStream(SampleConsumer &consumer);
    static uint32_t connect(InputStream &owner, Clock::time_point deadline,
                            std::unique_ptr<Connection> &out, bool *pending = nullptr);
    static void onRead(pa_stream *stream, size_t bytes, void *userdata);
    static void waitToSettle(Connection &connection, Clock::duration wait);
    static void onSettled(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                          void *userdata);
    static void askForTiming(Connection &connection);
    static void onTiming(pa_stream *stream, int success, void *userdata);
    void release(Connection &connection, const pa_timing_info *info);
    bool late(Clock::time_point latest) const;
    static void onState(pa_stream *stream, void *userdata);
    static void onOverflow(pa_stream *stream, void *userdata);
    void deliver(const int16_t *samples, std::size_t frames, Clock::time_point taken);
    void skip(std::size_t frames, Clock::time_point taken);
    std::optional<int64_t> place(std::size_t frames, Clock::time_point taken);
    void markLost();
    void keep();
    bool reconnect(std::unique_lock<std::mutex> &lock);

    SampleConsumer &consumer_;
    mutable std::mutex mutex_; // guards all below; taken after a session's lock
    std::condition_variable changed_;
    std::unique_ptr<Connection> connection_;
    State state_ = State::Running;
    bool stopping_ = false;
    bool resync_ = false;        // place the next block by the wall clock
    bool dropping_ = false;      // blocks came ahead of the clock: dropped until it caught up
    int64_t next_ = 0;           // position of the next sample
    Clock::time_point origin_{}; // when the sample at position 0 was taken
    std::thread keeper_;
};

} // namespace sound

#endif
