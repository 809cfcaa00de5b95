// The sound server's default input as a sample source: a listener on the
// process's one capture stream (libmmsound's shared input, 48 kHz, mono,
// 16-bit), which the recorder and the pre-roll buffer may be using at the
// same time. Blocks come on the stream's thread as the server delivers them,
// one after the other (after a reconnect on a new thread, never two at once),
// stamped with the stream's time line (CLOCK_MONOTONIC).
//
// The server is the one the recorder uses (PULSE_SERVER, or the usual one).
#pragma once

#include "sample_source.h"

#include <chrono>
#include <memory>
#include <string>

namespace meters {

class InputSource : public SampleSource {
  public:
    explicit InputSource(std::chrono::milliseconds connectTimeout = std::chrono::seconds(3));
    ~InputSource() override;
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;

    // False when the server or its input cannot be reached within the
    // connect timeout (then the stream is left as it was for its other
    // users); Error() then says why.
    bool Open(SampleSink &sink) override;
    // Returns once no Take runs or follows; the stream goes on for its
    // other users (a stream this was the last user of stops, waiting for a
    // connection attempt under way, at most about 0.4 s).
    void Close() override;

    std::string Error() const override { return error_; }

    class Listener;

  private:
    std::chrono::milliseconds connectTimeout_;
    std::unique_ptr<Listener> listener_;
    std::string error_;
};

} // namespace meters
