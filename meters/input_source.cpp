#include "input_source.h"

#include "errors.h"
#include "recorder.h"
#include "shared_input.h"

#include <thread>

namespace meters {

namespace {

using namespace std::chrono_literals;

int64_t MonotonicUs(sound::Clock::time_point when) {
    // steady_clock is CLOCK_MONOTONIC.
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

} // namespace

// Hands the shared stream's blocks to the sink.
class InputSource::Listener : public sound::SampleConsumer {
  public:
    explicit Listener(SampleSink &sink) : sink_(sink) {}
    void onSamples(const sound::SampleBlock &block) override {
        sink_.Take(block.samples, block.frames, MonotonicUs(block.captured));
    }

  private:
    SampleSink &sink_;
};

InputSource::InputSource(std::chrono::milliseconds connectTimeout)
    : connectTimeout_(connectTimeout) {}

InputSource::~InputSource() {
    Close();
}

bool InputSource::Open(SampleSink &sink) {
    Close();
    const auto deadline = sound::Clock::now() + connectTimeout_;
    auto listener = std::make_unique<Listener>(sink);
    const uint32_t error = sound::attachInput(*listener, deadline);
    if (error != RECORDER_OK) {
        error_ = sound::errorText(error);
        return false;
    }
    // A server that took the connection but has not answered: the meter
    // reports it as not available rather than reading silence.
    while (sound::inputState() != sound::InputStream::State::Running &&
           sound::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (sound::inputState() != sound::InputStream::State::Running) {
        sound::detachInput(*listener);
        error_ = "the sound server does not answer";
        return false;
    }
    listener_ = std::move(listener);
    error_.clear();
    return true;
}

void InputSource::Close() {
    if (!listener_)
        return;
    sound::detachInput(*listener_);
    listener_.reset();
}

} // namespace meters
