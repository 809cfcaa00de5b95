// A connection to the sound server on a mainloop thread of its own, with
// waits bounded by time (libpulse's own waits are not).
#ifndef SCHALLWARTE_SOUND_PULSE_SESSION_H
#define SCHALLWARTE_SOUND_PULSE_SESSION_H

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>

namespace sound {

using Clock = std::chrono::steady_clock;

class PulseSession {
  public:
    // Connects, or returns null when the server is not ready by the deadline;
    // *pending (if given) then says whether it was still answering, slowly.
    static std::unique_ptr<PulseSession> connect(const char *clientName, Clock::time_point deadline,
                                                 bool *pending = nullptr);
    ~PulseSession();
    PulseSession(const PulseSession &) = delete;
    PulseSession &operator=(const PulseSession &) = delete;

    pa_threaded_mainloop *loop() const { return loop_; }
    pa_context *context() const { return context_; }

    void lock() { pa_threaded_mainloop_lock(loop_); }
    void unlock() { pa_threaded_mainloop_unlock(loop_); }
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // With the lock held: waits until done() or the deadline; returns done().
    // Callbacks that change what done() looks at must call signal().
    bool waitUntil(const std::function<bool()> &done, Clock::time_point deadline);

    // With the lock held: waits for an operation to finish, bounded by time.
    bool waitFor(pa_operation *operation, Clock::time_point deadline);

  private:
    PulseSession() = default;
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
};

// RAII for the mainloop lock.
class SessionLock {
  public:
    explicit SessionLock(PulseSession &session) : session_(session) { session_.lock(); }
    ~SessionLock() { session_.unlock(); }
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

  private:
    PulseSession &session_;
};

} // namespace sound

#endif
