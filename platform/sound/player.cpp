#include "player.h"

#include "pulse_session.h"

#include <sndfile.h>

#include <cmath>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sound::Clock;
using sound::PulseSession;
using sound::SessionLock;

constexpr auto connectTimeout = 1000ms;
// The server has stopped taking audio when it asks for none this long.
constexpr auto stallTimeout = 2000ms;
constexpr auto drainMargin = 2000ms;
constexpr auto targetLatency = 200ms;

constexpr int alertRate = 48000;
constexpr double alertFrequency = 880.0;
constexpr double alertSeconds = 0.25;
constexpr double alertFadeSeconds = 0.01;
constexpr double alertAmplitude = 0.3;

constexpr sf_count_t chunkFrames = 4096;

// Audio to play: rate, channels and a reader that fills interleaved frames.
struct Source {
    int rate = 0;
    int channels = 0;
    std::function<sf_count_t(int16_t *, sf_count_t)> read;
};

std::vector<int16_t> alertTone() {
    const int frames = static_cast<int>(alertRate * alertSeconds);
    const int fade = static_cast<int>(alertRate * alertFadeSeconds);
    std::vector<int16_t> samples(frames);
    for (int i = 0; i < frames; ++i) {
        const double envelope = std::min({1.0, double(i) / fade, double(frames - 1 - i) / fade});
        const double phase = 2.0 * M_PI * alertFrequency * i / alertRate;
        samples[i] = static_cast<int16_t>(32767.0 * alertAmplitude * envelope * std::sin(phase));
    }
    return samples;
}

Source alertSource(std::shared_ptr<std::vector<int16_t>> tone) {
    auto position = std::make_shared<std::size_t>(0);
    return Source{alertRate, 1, [tone, position](int16_t *out, sf_count_t frames) {
                      const auto n = std::min<std::size_t>(frames, tone->size() - *position);
                      std::copy_n(tone->begin() + *position, n, out);
                      *position += n;
                      return static_cast<sf_count_t>(n);
                  }};
}

struct FileCloser {
    void operator()(SNDFILE *file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, FileCloser>;

bool playable(const SF_INFO &info) {
    return info.frames > 0 && info.channels > 0 &&
           info.channels <= static_cast<int>(PA_CHANNELS_MAX) && info.samplerate > 0 &&
           static_cast<uint32_t>(info.samplerate) <= PA_RATE_MAX;
}

// Opens a regular file for reading without waiting: a FIFO or a device at
// the name would hold the caller until a writer came. -1 if it is none.
int openRegularFile(const char *fileName) {
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns a source reading the file, or one with 0 channels if it cannot be played.
Source fileSource(const char *fileName) {
    if (!fileName)
        return {};
    const int fd = openRegularFile(fileName);
    if (fd < 0)
        return {};
    SF_INFO info{};
    std::shared_ptr<SNDFILE> file(sf_open_fd(fd, SFM_READ, &info, SF_FALSE), [fd](SNDFILE *f) {
        if (f)
            sf_close(f);
        ::close(fd);
    });
    if (!file || !playable(info))
        return {};
    return Source{info.samplerate, info.channels, [file](int16_t *out, sf_count_t frames) {
                      return sf_readf_short(file.get(), out, frames);
                  }};
}

void signalSession(pa_stream *, void *session) {
    static_cast<PulseSession *>(session)->signal();
}
void signalSessionBytes(pa_stream *, size_t, void *session) {
    static_cast<PulseSession *>(session)->signal();
}

class Playback {
  public:
    Playback(PulseSession &session, const Source &source) : session_(session), source_(source) {}
    ~Playback() {
        if (!stream_)
            return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }

    // With the session lock held: plays the whole source; true if all of it was heard.
    bool run(Clock::time_point connectDeadline) {
        return connect(connectDeadline) && writeAll() && drain();
    }

  private:
    bool connect(Clock::time_point deadline) {
        spec_ = pa_sample_spec{PA_SAMPLE_S16NE, static_cast<uint32_t>(source_.rate),
                               static_cast<uint8_t>(source_.channels)};
        stream_ = pa_stream_new(session_.context(), "playback", &spec_, nullptr);
        if (!stream_)
            return false;
        pa_stream_set_state_callback(stream_, signalSession, &session_);
        pa_stream_set_write_callback(stream_, signalSessionBytes, &session_);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(
            std::chrono::duration_cast<std::chrono::microseconds>(targetLatency).count(), &spec_));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0)
            return false;
        pa_stream *stream = stream_;
        session_.waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                           deadline);
        return ready();
    }

    bool ready() const { return pa_stream_get_state(stream_) == PA_STREAM_READY; }

    bool writeAll() {
        const std::size_t frameBytes = pa_frame_size(&spec_);
        std::vector<int16_t> buffer(static_cast<std::size_t>(chunkFrames) * source_.channels);
        for (;;) {
            pa_stream *stream = stream_;
            if (!session_.waitUntil(
                    [stream] {
                        return pa_stream_get_state(stream) != PA_STREAM_READY ||
                               pa_stream_writable_size(stream) >=
                                   pa_frame_size(pa_stream_get_sample_spec(stream));
                    },
                    Clock::now() + stallTimeout) ||
                !ready())
                return false;
            const auto wanted = std::min<sf_count_t>(
                chunkFrames,
                static_cast<sf_count_t>(pa_stream_writable_size(stream_) / frameBytes));
            const sf_count_t frames = source_.read(buffer.data(), wanted);
            if (frames <= 0)
                return true;
            const auto bytes = static_cast<std::size_t>(frames) * frameBytes;
            if (pa_stream_write(stream_, buffer.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return false;
        }
    }

    bool drain() {
        return session_.waitFor(pa_stream_drain(stream_, nullptr, nullptr),
                                Clock::now() + targetLatency + drainMargin);
    }

    PulseSession &session_;
    const Source &source_;
    pa_sample_spec spec_{};
    pa_stream *stream_ = nullptr;
};

bool play(const Source &source) {
    const auto deadline = Clock::now() + connectTimeout;
    auto session = PulseSession::connect("Schallwarte player", deadline);
    if (!session)
        return false;
    SessionLock lock(*session);
    Playback playback(*session, source);
    return playback.run(deadline);
}

} // namespace

extern "C" int sndPlaySoundA(const char *fileName, uint32_t /*flags*/) {
    const Source file = fileSource(fileName);
    if (file.channels > 0)
        return play(file) ? 1 : 0;
    static const auto tone = std::make_shared<std::vector<int16_t>>(alertTone());
    play(alertSource(tone));
    return 0;
}
