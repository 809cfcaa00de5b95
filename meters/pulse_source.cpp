#include "pulse_source.h"

#include <pulse/pulseaudio.h>

#include <time.h>

namespace meters {

namespace {
constexpr uint32_t kFragmentBytes = kSampleRate / 50 * sizeof(int16_t); // 20 ms

int64_t MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
} // namespace

// The mainloop's thread runs the callbacks below with the mainloop's lock
// held; the owner takes the same lock to change anything here.
struct PulseSource::Stream {
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    pa_time_event *deadline = nullptr;
    SampleSink *sink = nullptr;
    bool timedOut = false;

    ~Stream() {
        if (loop)
            pa_threaded_mainloop_stop(loop);
        if (deadline)
            pa_threaded_mainloop_get_api(loop)->time_free(deadline);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

    void Signal() { pa_threaded_mainloop_signal(loop, 0); }

    static void OnContextState(pa_context *, void *self) { static_cast<Stream *>(self)->Signal(); }
    static void OnStreamState(pa_stream *, void *self) { static_cast<Stream *>(self)->Signal(); }
    static void OnDeadline(pa_mainloop_api *, pa_time_event *, const timeval *, void *self) {
        static_cast<Stream *>(self)->timedOut = true;
        static_cast<Stream *>(self)->Signal();
    }

    static void OnRead(pa_stream *stream, size_t, void *userdata) {
        auto *self = static_cast<Stream *>(userdata);
        const void *data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
               bytes > 0) {
            if (data && self->sink) {
                const std::size_t count = bytes / sizeof(int16_t);
                self->sink->Take(static_cast<const int16_t *>(data), count,
                                 MonotonicUs() - int64_t(count) * 1000000 / kSampleRate);
            }
            pa_stream_drop(stream);
        }
    }

    // With the lock held: waits until done() or the deadline.
    template <typename Done> bool WaitFor(Done done) {
        while (!done()) {
            if (timedOut)
                return false;
            pa_threaded_mainloop_wait(loop);
        }
        return true;
    }
};

PulseSource::PulseSource(std::string server, std::chrono::milliseconds connectTimeout)
    : server_(std::move(server)), connectTimeout_(connectTimeout) {}

PulseSource::~PulseSource() {
    Close();
}

bool PulseSource::Open(SampleSink &sink) {
    Close();
    auto s = std::make_unique<Stream>();
    s->loop = pa_threaded_mainloop_new();
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(s->loop);
    s->context = pa_context_new(api, "Schallwarte");
    pa_context_set_state_callback(s->context, Stream::OnContextState, s.get());
    if (pa_context_connect(s->context, server_.empty() ? nullptr : server_.c_str(),
                           PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        error_ = pa_strerror(pa_context_errno(s->context));
        return false;
    }
    pa_threaded_mainloop_lock(s->loop);
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(connectTimeout_.count()) * 1000);
    s->deadline = api->time_new(api, &when, Stream::OnDeadline, s.get());
    pa_threaded_mainloop_start(s->loop);

    auto contextSettled = [&] {
        const pa_context_state_t state = pa_context_get_state(s->context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    bool opened =
        s->WaitFor(contextSettled) && pa_context_get_state(s->context) == PA_CONTEXT_READY;
    if (opened) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = kSampleRate;
        spec.channels = 1;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = kFragmentBytes;
        s->stream = pa_stream_new(s->context, "microphone meter", &spec, nullptr);
        s->sink = &sink;
        pa_stream_set_state_callback(s->stream, Stream::OnStreamState, s.get());
        pa_stream_set_read_callback(s->stream, Stream::OnRead, s.get());
        auto streamSettled = [&] {
            const pa_stream_state_t state = pa_stream_get_state(s->stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        };
        opened =
            pa_stream_connect_record(s->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) == 0 &&
            s->WaitFor(streamSettled) && pa_stream_get_state(s->stream) == PA_STREAM_READY;
    }
    if (opened) {
        api->time_free(s->deadline);
        s->deadline = nullptr;
        error_.clear();
    } else {
        s->sink = nullptr;
        error_ = s->timedOut ? "the sound server does not answer"
                             : pa_strerror(pa_context_errno(s->context));
    }
    pa_threaded_mainloop_unlock(s->loop);
    if (opened)
        stream_ = std::move(s);
    return opened;
}

void PulseSource::Close() {
    if (!stream_)
        return;
    pa_threaded_mainloop_lock(stream_->loop);
    stream_->sink = nullptr;
    pa_threaded_mainloop_unlock(stream_->loop);
    stream_.reset(); // stops the mainloop's thread, then frees the stream
}

} // namespace meters
