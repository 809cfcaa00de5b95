#include "pulse_source.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <time.h>
#include <vector>

namespace meters {

namespace {
constexpr std::size_t kBlockSamples = kSampleRate / 50; // 20 ms

int64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
} // namespace

// Everything the capture thread and the owner share. The thread keeps it
// alive, so an owner that gives up on a stuck thread leaves nothing dangling.
struct PulseSource::Stream {
    enum class State { Connecting, Running, Failed, Ended };

    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Connecting;
    SampleSink *sink = nullptr; // null once the owner has let go
    std::string error;
};

namespace {

void Capture(std::shared_ptr<PulseSource::Stream> stream, std::string server) {
    using State = PulseSource::Stream::State;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kSampleRate;
    spec.channels = 1;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kBlockSamples * sizeof(int16_t);
    int error = 0;
    pa_simple *pa =
        pa_simple_new(server.empty() ? nullptr : server.c_str(), "Schallwarte", PA_STREAM_RECORD,
                      nullptr, "microphone meter", &spec, nullptr, &attr, &error);
    {
        std::lock_guard lock(stream->mutex);
        if (!pa) {
            stream->state = State::Failed;
            stream->error = pa_strerror(error);
            stream->changed.notify_all();
            return;
        }
        stream->state = State::Running;
        stream->changed.notify_all();
    }
    std::vector<int16_t> block(kBlockSamples);
    for (;;) {
        if (pa_simple_read(pa, block.data(), block.size() * sizeof(int16_t), &error) < 0)
            break;
        const int64_t start = MonotonicUs() - int64_t(kBlockSamples) * 1000000 / kSampleRate;
        std::lock_guard lock(stream->mutex);
        if (!stream->sink)
            break;
        stream->sink->Take(block.data(), block.size(), start);
    }
    pa_simple_free(pa);
    std::lock_guard lock(stream->mutex);
    stream->state = State::Ended;
    stream->changed.notify_all();
}

} // namespace

PulseSource::PulseSource(std::string server, std::chrono::milliseconds connectTimeout)
    : server_(std::move(server)), connectTimeout_(connectTimeout) {}

PulseSource::~PulseSource() {
    Close();
}

bool PulseSource::Open(SampleSink &sink) {
    Close();
    auto stream = std::make_shared<Stream>();
    stream->sink = &sink;
    std::thread(Capture, stream, server_).detach();
    std::unique_lock lock(stream->mutex);
    const bool answered = stream->changed.wait_for(
        lock, connectTimeout_, [&] { return stream->state != Stream::State::Connecting; });
    if (answered && stream->state == Stream::State::Running) {
        stream_ = std::move(stream);
        error_.clear();
        return true;
    }
    stream->sink = nullptr;
    error_ = answered ? stream->error : "the sound server does not answer";
    return false;
}

void PulseSource::Close() {
    if (!stream_)
        return;
    std::unique_lock lock(stream_->mutex);
    stream_->sink = nullptr;
    stream_->changed.wait_for(lock, std::chrono::milliseconds(250),
                              [&] { return stream_->state == Stream::State::Ended; });
    lock.unlock();
    stream_.reset();
}

} // namespace meters
