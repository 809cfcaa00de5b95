#include "input_stream.h"

#include "recorder.h"

#include <algorithm>

namespace sound {
namespace {

using namespace std::chrono_literals;

constexpr auto fragment = 20ms;
constexpr auto reconnectAttempt = 400ms;
constexpr auto reconnectPause = 250ms;
constexpr std::size_t bytesPerFrame = sizeof(int16_t);
// How fast the time line's origin may move later: far more than any sound
// card's clock drifts, far less than a stalled server's backlog would pull it.
constexpr int originLeakPerSecond = 500; // one part in 500: 2 ms a second

pa_sample_spec captureSpec() {
    return pa_sample_spec{PA_SAMPLE_S16LE, captureRate, 1};
}

pa_buffer_attr captureBuffer() {
    const auto spec = captureSpec();
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(
        std::chrono::duration_cast<std::chrono::microseconds>(fragment).count(), &spec));
    return attr;
}

Clock::duration durationOf(int64_t frames) {
    return std::chrono::microseconds(frames * 1000000 / captureRate);
}

} // namespace

int64_t framesIn(Clock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * captureRate /
           1000000;
}

// One connection to the server; the stream's callbacks get it.
struct InputStream::Connection {
    InputStream *owner = nullptr;
    std::unique_ptr<PulseSession> session;
    pa_stream *stream = nullptr;

    ~Connection() {
        if (!session)
            return;
        if (stream) {
            SessionLock lock(*session);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        session.reset(); // stops the mainloop thread: no callback after this
    }
};

InputStream::InputStream(SampleConsumer &consumer) : consumer_(consumer) {}

uint32_t InputStream::open(SampleConsumer &consumer, Clock::time_point deadline,
                           std::unique_ptr<InputStream> &out) {
    std::unique_ptr<InputStream> stream(new InputStream(consumer));
    std::unique_ptr<Connection> connection;
    bool pending = false;
    const uint32_t error = connect(*stream, deadline, connection, &pending);
    if (error && !pending)
        return error;
    {
        std::lock_guard<std::mutex> lock(stream->mutex_);
        stream->connection_ = std::move(connection);
        if (pending) {
            // A server that answers, but slowly: the keeper goes on trying,
            // and the time line starts now, so the wait shows as silence.
            stream->state_ = State::Reconnecting;
            stream->started_ = true;
            stream->resync_ = true;
            stream->origin_ = stream->lastArrival_ = Clock::now();
        }
    }
    stream->keeper_ = std::thread([raw = stream.get()] { raw->keep(); });
    out = std::move(stream);
    return RECORDER_OK;
}

uint32_t InputStream::connect(InputStream &owner, Clock::time_point deadline,
                              std::unique_ptr<Connection> &out, bool *pending) {
    auto connection = std::make_unique<Connection>();
    connection->owner = &owner;
    connection->session = PulseSession::connect("Schallwarte recorder", deadline, pending);
    if (!connection->session)
        return RECORDER_ERR_NO_SERVER;
    PulseSession &session = *connection->session;
    SessionLock lock(session);
    const auto spec = captureSpec();
    pa_context *context = session.context();
    pa_stream *stream = pa_stream_new(context, "capture", &spec, nullptr);
    if (!stream)
        return RECORDER_ERR_NO_SERVER;
    connection->stream = stream;
    pa_stream_set_state_callback(stream, onState, connection.get());
    pa_stream_set_read_callback(stream, onRead, connection.get());
    pa_stream_set_overflow_callback(stream, onOverflow, connection.get());
    const auto attr = captureBuffer();
    if (pa_stream_connect_record(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0)
        return pa_context_errno(context) == PA_ERR_NOENTITY ? RECORDER_ERR_NO_INPUT
                                                            : RECORDER_ERR_NO_SERVER;
    session.waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                      deadline);
    if (pa_stream_get_state(stream) == PA_STREAM_READY) {
        out = std::move(connection);
        return RECORDER_OK;
    }
    if (pending && pa_stream_get_state(stream) == PA_STREAM_CREATING)
        *pending = true;
    if (pa_context_errno(context) == PA_ERR_NOENTITY)
        return RECORDER_ERR_NO_INPUT;
    return pa_context_get_state(context) == PA_CONTEXT_READY ? RECORDER_ERR_NO_INPUT
                                                             : RECORDER_ERR_NO_SERVER;
}

InputStream::~InputStream() {
    std::unique_ptr<Connection> connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        connection = std::move(connection_);
    }
    changed_.notify_all();
    if (keeper_.joinable())
        keeper_.join();
    connection.reset();
}

InputStream::State InputStream::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void InputStream::onRead(pa_stream *stream, size_t, void *userdata) {
    auto *self = static_cast<Connection *>(userdata)->owner;
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::size_t frames = bytes / bytesPerFrame;
        if (data)
            self->deliver(static_cast<const int16_t *>(data), frames);
        else
            self->skip(frames); // a hole: time passes, no audio
        pa_stream_drop(stream);
    }
}

void InputStream::deliver(const int16_t *samples, std::size_t frames) {
    const auto arrival = Clock::now();
    SampleBlock block{samples, frames, 0, {}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        block.position = place(frames, arrival);
        block.captured = origin_ + durationOf(block.position);
    }
    consumer_.onSamples(block);
}

void InputStream::skip(std::size_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    place(frames, Clock::now());
}

// With mutex_ held: the position of a block that arrived just now. The
// origin follows the earliest arrivals: a sample cannot come before it was
// taken, but it may come late.
int64_t InputStream::place(std::size_t frames, Clock::time_point arrival) {
    const auto count = static_cast<int64_t>(frames);
    int64_t position = next_;
    if (!started_) {
        started_ = true;
        origin_ = arrival - durationOf(count);
    } else if (resync_) {
        position = std::max(next_, framesIn(arrival - origin_) - count);
    }
    resync_ = false;
    next_ = position + count;
    const auto estimate = arrival - durationOf(next_);
    if (estimate < origin_)
        origin_ = estimate;
    else
        origin_ += std::min(estimate - origin_, (arrival - lastArrival_) / originLeakPerSecond);
    lastArrival_ = arrival;
    return position;
}

void InputStream::onState(pa_stream *stream, void *userdata) {
    auto *connection = static_cast<Connection *>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        connection->owner->markLost();
    connection->session->signal();
}

// The server dropped audio we did not take in time: go by the clock again.
void InputStream::onOverflow(pa_stream *, void *userdata) {
    auto *self = static_cast<Connection *>(userdata)->owner;
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->resync_ = true;
}

void InputStream::markLost() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == State::Running)
            state_ = State::Reconnecting;
    }
    changed_.notify_all();
}

// The keeper thread: replaces a lost connection with a new one.
void InputStream::keep() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || state_ == State::Reconnecting; });
        if (stopping_)
            return;
        if (reconnect(lock))
            continue;
        if (stopping_)
            return;
        state_ = State::Lost;
        lock.unlock();
        consumer_.onStreamLost();
        lock.lock();
        changed_.wait(lock, [this] { return stopping_; });
        return;
    }
}

// With mutex_ held (released while connecting): true once connected again.
bool InputStream::reconnect(std::unique_lock<std::mutex> &lock) {
    const auto giveUp = Clock::now() + reconnectWindow;
    auto dead = std::move(connection_);
    lock.unlock();
    dead.reset();
    lock.lock();
    while (!stopping_ && Clock::now() < giveUp) {
        std::unique_ptr<Connection> fresh;
        lock.unlock();
        const uint32_t error = connect(*this, Clock::now() + reconnectAttempt, fresh);
        lock.lock();
        if (error == RECORDER_OK) {
            if (stopping_) {
                lock.unlock();
                fresh.reset();
                lock.lock();
                return false;
            }
            connection_ = std::move(fresh);
            state_ = State::Running;
            resync_ = true;
            return true;
        }
        changed_.wait_for(lock, reconnectPause, [this] { return stopping_; });
    }
    return false;
}

} // namespace sound
