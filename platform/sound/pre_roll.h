// The pre-roll buffer: while a pre-roll is set, the last seconds of the
// shared input are kept in memory (never on disk), so that a new recording
// can begin with what came just before its "record".
#ifndef SCHALLWARTE_SOUND_PRE_ROLL_H
#define SCHALLWARTE_SOUND_PRE_ROLL_H

#include "input_stream.h"
#include "recording_file.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace sound {

constexpr double maxPreRollSeconds = 30;

class PreRoll : public SampleConsumer {
  public:
    static PreRoll &instance(); // the process's one buffer

    // Sets the pre-roll in seconds (clamped to 0..30). Above 0 the buffer
    // listens to the shared input, starting afresh when the length changes,
    // and keeps trying every second while there is no stream (no server at
    // start, or one that stayed away too long). 0 lets go of the input and
    // frees the buffer. Blocks for at most about 0.7 s (a connection attempt,
    // and stopping a lost stream it replaces).
    void set(double seconds);

    // How much pre-roll a recording starting now gets: the set length, or
    // less when the buffer has listened for less; zero while the stream is
    // not running.
    Clock::duration available(Clock::time_point now);

    // Appends the buffered samples at time line positions [from, to) to file;
    // positions the buffer no longer (or not yet) holds become silence. Adds
    // the frames the server delivered among them to *heard if given.
    RecordingFile::Append appendTo(RecordingFile &file, int64_t from, int64_t to,
                                   int64_t *heard = nullptr);

    void onSamples(const SampleBlock &block) override;
    void onStreamLost() override;

  private:
    PreRoll() = default;
    ~PreRoll() override;
    void keepAttached();
    void stopKeeper(std::unique_lock<std::mutex> &lock);
    int64_t silentHeld(int64_t first, int64_t last) const;

    std::mutex mutex_; // guards all below
    std::condition_variable changed_;
    Clock::duration length_{};
    std::vector<int16_t> ring_;                    // samples at position p sit at p % size
    int64_t end_ = 0;                              // position after the newest sample
    int64_t held_ = 0;                             // samples held, ending at end_
    std::deque<std::pair<int64_t, int64_t>> gaps_; // held positions the server sent nothing for
    Clock::time_point listeningSince_{};
    bool attached_ = false;
    bool lost_ = false;
    bool stopping_ = false;
    std::thread keeper_;
};

} // namespace sound

#endif
