#include "input_stream.h"

#include "recorder.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <pulse/rtclock.h>

namespace sound {
namespace {

using namespace std::chrono_literals;

constexpr auto fragment = 20ms;
constexpr auto reconnectAttempt = 400ms;
constexpr auto reconnectPause = 250ms;
constexpr std::size_t bytesPerFrame = sizeof(int16_t);
// How far a block may sit from where the clock puts it and still simply
// follow the one before it. A block that comes later than that follows a
// stretch the server delivered nothing for (an idle input it suspended, a
// null sink with nothing playing, a stall): that stretch is a gap, which
// consumers fill with silence. A block that would sit earlier than that was
// taken before the time it would fill (a backlog of a source resumed or
// stalled that was already made up for): it is dropped, as the time line
// holds no more than the clock has run.
constexpr auto slack = 40ms;
// How long a late block waits before the server is asked when it was taken,
// and how long at most the blocks wait for a backlog to be all in.
constexpr auto settleTime = 60ms;
constexpr auto longestHold = 500ms;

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

// A block read while the time it was taken is not known yet.
struct HeldBlock {
    std::vector<int16_t> samples; // empty for a hole
    std::size_t frames = 0;
    int64_t index = 0;        // frames read from the stream before it
    Clock::time_point latest; // the latest it can have been taken
};

// One connection to the server; the stream's callbacks get it.
struct InputStream::Connection {
    InputStream *owner = nullptr;
    std::unique_ptr<PulseSession> session;
    pa_stream *stream = nullptr;
    // On the mainloop thread: the stream's read index in frames, and the
    // blocks that wait for the server to say when they were taken.
    int64_t read = 0;
    std::deque<HeldBlock> held;
    Clock::time_point heldSince{};
    pa_operation *timing = nullptr;
    pa_time_event *settle = nullptr;

    ~Connection() {
        if (!session)
            return;
        if (stream) {
            SessionLock lock(*session);
            if (timing) {
                pa_operation_cancel(timing);
                pa_operation_unref(timing);
            }
            if (settle)
                pa_threaded_mainloop_get_api(session->loop())->time_free(settle);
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
    // The time line starts now, whenever the server sends its first block.
    const auto opened = Clock::now();
    std::unique_ptr<Connection> connection;
    bool pending = false;
    const uint32_t error = connect(*stream, deadline, connection, &pending);
    if (error && !pending)
        return error;
    {
        std::lock_guard<std::mutex> lock(stream->mutex_);
        stream->connection_ = std::move(connection);
        // A server that answers, but slowly: the keeper goes on trying.
        if (pending)
            stream->state_ = State::Reconnecting;
        stream->origin_ = opened;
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

// A block is placed by the latest time its first sample can have been
// taken: now, less the audio waiting behind it (taken after it). A block
// that comes late by that (after a stretch the server delivered nothing
// for, or the first piece of a backlog after a stall), and those after it,
// wait for the server to say how far it had got: a backlog then follows on
// where it was taken, and a gap stays a gap. The server is asked only once
// the backlog is all in (it comes in pieces). The stream's interpolated
// latency is no help here: it runs on from the last timing as if the input
// had delivered all along.
void InputStream::onRead(pa_stream *stream, size_t, void *userdata) {
    auto *connection = static_cast<Connection *>(userdata);
    InputStream *self = connection->owner;
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        const std::size_t frames = bytes / bytesPerFrame;
        const std::size_t waiting =
            std::max(pa_stream_readable_size(stream) / bytesPerFrame, frames);
        const auto latest = Clock::now() - durationOf(static_cast<int64_t>(waiting));
        const auto *samples = static_cast<const int16_t *>(data);
        if (connection->held.empty() && !self->late(latest)) {
            if (samples)
                self->deliver(samples, frames, latest);
            else
                self->skip(frames, latest); // a hole: time passes, no audio
        } else {
            if (connection->held.empty()) {
                connection->heldSince = Clock::now();
                waitToSettle(*connection, settleTime);
            }
            HeldBlock block;
            if (samples)
                block.samples.assign(samples, samples + frames);
            block.frames = frames;
            block.index = connection->read;
            block.latest = latest;
            connection->held.push_back(std::move(block));
        }
        connection->read += static_cast<int64_t>(frames);
        pa_stream_drop(stream);
    }
}

void InputStream::waitToSettle(Connection &connection, Clock::duration wait) {
    if (connection.settle || connection.timing)
        return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    connection.settle = pa_context_rttime_new(connection.session->context(),
                                              pa_rtclock_now() + static_cast<pa_usec_t>(micros),
                                              onSettled, &connection);
    if (!connection.settle)
        askForTiming(connection);
}

void InputStream::onSettled(pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                            void *userdata) {
    auto *connection = static_cast<Connection *>(userdata);
    api->time_free(event);
    connection->settle = nullptr;
    askForTiming(*connection);
}

void InputStream::askForTiming(Connection &connection) {
    if (connection.timing)
        return;
    connection.timing = pa_stream_update_timing_info(connection.stream, onTiming, &connection);
    if (!connection.timing)
        connection.owner->release(connection, nullptr);
}

void InputStream::onTiming(pa_stream *stream, int success, void *userdata) {
    auto *connection = static_cast<Connection *>(userdata);
    if (connection->timing) {
        pa_operation_unref(connection->timing);
        connection->timing = nullptr;
    }
    const pa_timing_info *info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (info && info->write_index_corrupt)
        info = nullptr;
    // More than a fragment or two not read yet: the backlog is still coming.
    const int64_t coming =
        info ? info->write_index / static_cast<int64_t>(bytesPerFrame) - connection->read : 0;
    if (coming > framesIn(3 * fragment) && Clock::now() - connection->heldSince < longestHold) {
        waitToSettle(*connection, fragment);
        return;
    }
    connection->owner->release(*connection, info);
}

// The server's write index is where it had got to when it answered, so each
// held block's first sample was taken its distance before that. The
// source's own latency is left out: a monitor gives the time its sink
// renders ahead as latency, and a sound card's is a fragment or two.
void InputStream::release(Connection &connection, const pa_timing_info *info) {
    const auto answered =
        info ? Clock::now() - std::chrono::microseconds(pa_timeval_age(&info->timestamp))
             : Clock::now();
    const int64_t written = info ? info->write_index / static_cast<int64_t>(bytesPerFrame) : 0;
    while (!connection.held.empty()) {
        HeldBlock block = std::move(connection.held.front());
        connection.held.pop_front();
        auto taken = block.latest;
        if (info)
            taken = std::min(taken, answered - durationOf(written - block.index));
        if (block.samples.empty())
            skip(block.frames, taken);
        else
            deliver(block.samples.data(), block.frames, taken);
    }
}

bool InputStream::late(Clock::time_point latest) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resync_ || framesIn(latest - origin_) > next_ + framesIn(slack);
}

void InputStream::deliver(const int16_t *samples, std::size_t frames, Clock::time_point taken) {
    SampleBlock block{samples, frames, 0, {}};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        const auto position = place(frames, taken);
        if (!position)
            return;
        block.position = *position;
        block.captured = origin_ + durationOf(block.position);
    }
    consumer_.onSamples(block);
}

void InputStream::skip(std::size_t frames, Clock::time_point taken) {
    std::lock_guard<std::mutex> lock(mutex_);
    place(frames, taken);
}

// With mutex_ held: the position of a block whose first sample was taken
// at `taken` at the latest, or nothing when it is dropped (see slack).
std::optional<int64_t> InputStream::place(std::size_t frames, Clock::time_point taken) {
    const auto count = static_cast<int64_t>(frames);
    const int64_t byClock = framesIn(taken - origin_);
    // Once ahead, blocks are dropped until the clock has caught up, so the
    // audio goes on where it was taken.
    if (!resync_ && next_ > byClock + (dropping_ ? 0 : framesIn(slack))) {
        dropping_ = true;
        return std::nullopt;
    }
    int64_t position = next_;
    if (resync_ || dropping_ || byClock > next_ + framesIn(slack))
        position = std::max(next_, byClock);
    resync_ = dropping_ = false;
    next_ = position + count;
    return position;
}

int64_t InputStream::positionAt(Clock::time_point when) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesIn(when - origin_);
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
