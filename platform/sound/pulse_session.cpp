#include "pulse_session.h"

namespace sound {
namespace {

void signalLoop(pa_threaded_mainloop *loop) {
    pa_threaded_mainloop_signal(loop, 0);
}

void onContextState(pa_context *, void *userdata) {
    signalLoop(static_cast<pa_threaded_mainloop *>(userdata));
}

struct Alarm {
    pa_threaded_mainloop *loop;
    bool rang = false;
};

void onAlarm(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
    auto *alarm = static_cast<Alarm *>(userdata);
    alarm->rang = true;
    signalLoop(alarm->loop);
}

pa_usec_t microsecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<pa_usec_t>(left.count()) : 0;
}

bool contextSettled(pa_context *context) {
    auto state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

} // namespace

std::unique_ptr<PulseSession> PulseSession::connect(const char *clientName,
                                                    Clock::time_point deadline, bool *pending) {
    if (pending)
        *pending = false;
    std::unique_ptr<PulseSession> session(new PulseSession);
    session->loop_ = pa_threaded_mainloop_new();
    if (!session->loop_)
        return nullptr;
    session->context_ = pa_context_new(pa_threaded_mainloop_get_api(session->loop_), clientName);
    if (!session->context_)
        return nullptr;
    pa_context_set_state_callback(session->context_, onContextState, session->loop_);
    if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return nullptr;
    if (pa_threaded_mainloop_start(session->loop_) < 0)
        return nullptr;
    SessionLock lock(*session);
    pa_context *context = session->context_;
    session->waitUntil([context] { return contextSettled(context); }, deadline);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (pending)
            *pending = PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
        return nullptr; // the destructor (after the lock is released) tears down
    }
    return session;
}

PulseSession::~PulseSession() {
    if (context_) {
        if (loop_)
            lock();
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        if (loop_)
            unlock();
    }
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
}

bool PulseSession::waitUntil(const std::function<bool()> &done, Clock::time_point deadline) {
    if (done())
        return true;
    Alarm alarm{loop_};
    pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop_);
    pa_time_event *event = pa_context_rttime_new(
        context_, pa_rtclock_now() + microsecondsUntil(deadline), onAlarm, &alarm);
    if (!event)
        return false; // without an alarm the wait could not end
    while (!done() && !alarm.rang)
        pa_threaded_mainloop_wait(loop_);
    api->time_free(event);
    return done();
}

bool PulseSession::waitFor(pa_operation *operation, Clock::time_point deadline) {
    if (!operation)
        return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation *, void *loop) { signalLoop(static_cast<pa_threaded_mainloop *>(loop)); },
        loop_);
    bool finished =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                  deadline);
    if (!finished)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return finished;
}

} // namespace sound
