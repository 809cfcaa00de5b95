// Where the microphone meter gets its samples: blocks of 16-bit mono samples
// at 48 kHz, each with the time of its first sample, pushed to a sink on the
// source's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace meters {

inline constexpr int kSampleRate = 48000;

class SampleSink {
  public:
    virtual ~SampleSink() = default;
    // Called on the source's thread, one block after the other; returns
    // quickly (no waiting on the disk or another thread's work).
    // captureTimeUs: CLOCK_MONOTONIC in microseconds.
    virtual void Take(const int16_t *samples, std::size_t count, int64_t captureTimeUs) = 0;
};

class SampleSource {
  public:
    virtual ~SampleSource() = default;
    // Starts delivering blocks to sink until Close. Returns false when the
    // input cannot be opened (no sound server, no input); may block for the
    // source's connect timeout. Opening an open source reopens it.
    virtual bool Open(SampleSink &sink) = 0;
    // Stops delivery: once it returns, sink is no longer called. Does
    // nothing when closed.
    virtual void Close() = 0;
    // Why the last Open failed, for a message; empty when it did not.
    virtual std::string Error() const = 0;
};

} // namespace meters
