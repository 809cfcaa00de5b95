// The sound server's default input as a sample source: a capture stream of
// its own (48 kHz, mono, 16-bit, 20 ms fragments), handed to the sink on the
// stream's own thread as the server delivers it.
#pragma once

#include "sample_source.h"

#include <chrono>
#include <memory>
#include <string>

namespace meters {

class PulseSource : public SampleSource {
  public:
    // server: as PULSE_SERVER would name it; empty for the usual one.
    explicit PulseSource(std::string server = {},
                         std::chrono::milliseconds connectTimeout = std::chrono::seconds(3));
    ~PulseSource() override;

    // False when the server or its input cannot be reached within the
    // connect timeout; Error() then says why.
    bool Open(SampleSink &sink) override;
    // Returns once the stream's thread has ended (a few milliseconds, also
    // with a server that has stopped answering).
    void Close() override;

    std::string Error() const override { return error_; }

    struct Stream;

  private:
    std::string server_;
    std::chrono::milliseconds connectTimeout_;
    std::unique_ptr<Stream> stream_;
    std::string error_;
};

} // namespace meters
