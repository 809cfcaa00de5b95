#include "capture.h"

#include "recorder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sound {
namespace {

using namespace std::chrono_literals;

constexpr auto connectTimeout = 1000ms;
// Audio captured before a stop may still be on its way from the server.
constexpr auto tailTimeout = 300ms;
constexpr auto flushTimeout = 300ms;
constexpr auto fragment = 20ms;
// Header refreshed every half second of audio, so a crash loses less than a second.
constexpr int64_t headerIntervalFrames = captureRate / 2;
constexpr std::size_t bytesPerFrame = sizeof(int16_t);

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

int64_t framesIn(Clock::duration elapsed) {
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * captureRate /
           1000000;
}

bool isDirectory(const std::string &path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void syncDirectory() {
    int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

// umask(2) can only read the mask by setting it, which would race with
// other threads creating files; the kernel shows it in /proc instead.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// The recording says when it began: a Broadcast Wave chunk with the date and
// time of its first sample, set before the first write.
bool describeOrigin(SNDFILE *sound, std::chrono::system_clock::time_point firstSample) {
    const auto since = firstSample.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return false;
    SF_BROADCAST_INFO info{};
    std::snprintf(info.originator, sizeof info.originator, "%s", "Schallwarte");
    char date[11], time[9];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    std::memcpy(info.origination_date, date, sizeof info.origination_date);
    std::memcpy(info.origination_time, time, sizeof info.origination_time);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000;
    const int64_t sinceMidnight =
        (int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * captureRate +
        micros * captureRate / 1000000;
    info.time_reference_low = static_cast<uint32_t>(sinceMidnight & 0xffffffff);
    info.time_reference_high = static_cast<uint32_t>(sinceMidnight >> 32);
    info.version = 1;
    return sf_command(sound, SFC_SET_BROADCAST_INFO, &info, sizeof info) == SF_TRUE;
}

} // namespace

uint32_t Capture::open(std::unique_ptr<Capture> &out) {
    const auto deadline = Clock::now() + connectTimeout;
    std::unique_ptr<Capture> capture(new Capture);
    capture->session_ = PulseSession::connect("Schallwarte recorder", deadline);
    if (!capture->session_)
        return RECORDER_ERR_NO_SERVER;
    uint32_t error;
    {
        SessionLock lock(*capture->session_);
        error = capture->connectStream(deadline);
    }
    if (error == RECORDER_OK)
        out = std::move(capture);
    return error;
}

uint32_t Capture::connectStream(Clock::time_point deadline) {
    const auto spec = captureSpec();
    pa_context *context = session_->context();
    stream_ = pa_stream_new(context, "capture", &spec, nullptr);
    if (!stream_)
        return RECORDER_ERR_NO_SERVER;
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_read_callback(stream_, onRead, this);
    const auto attr = captureBuffer();
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0)
        return pa_context_errno(context) == PA_ERR_NOENTITY ? RECORDER_ERR_NO_INPUT
                                                            : RECORDER_ERR_NO_SERVER;
    pa_stream *stream = stream_;
    session_->waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; },
                        deadline);
    if (pa_stream_get_state(stream_) == PA_STREAM_READY)
        return RECORDER_OK;
    if (pa_context_errno(context) == PA_ERR_NOENTITY)
        return RECORDER_ERR_NO_INPUT;
    return pa_context_get_state(context) == PA_CONTEXT_READY ? RECORDER_ERR_NO_INPUT
                                                             : RECORDER_ERR_NO_SERVER;
}

Capture::~Capture() {
    if (session_) {
        SessionLock lock(*session_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        discardFile();
    }
    session_.reset();
}

uint32_t Capture::record() {
    SessionLock lock(*session_);
    if (fault_)
        return takeFault();
    if (mode_ == Mode::Recording)
        return RECORDER_OK;
    if (streamDead_)
        return RECORDER_ERR_NO_SERVER;
    const bool fresh = !file_;
    if (fresh) {
        if (uint32_t error = createFile())
            return error;
    } else if (file_->broken || !file_->sound) {
        return RECORDER_ERR_CANNOT_WRITE;
    }
    uint32_t error = resume();
    if (error && fresh)
        discardFile();
    return error;
}

uint32_t Capture::pause() {
    SessionLock lock(*session_);
    if (fault_)
        return takeFault();
    if (mode_ == Mode::Recording)
        endSegment(Mode::Paused);
    return RECORDER_OK;
}

uint32_t Capture::stop() {
    SessionLock lock(*session_);
    if (fault_)
        return takeFault();
    if (mode_ == Mode::Recording)
        endSegment(Mode::Stopped);
    else if (mode_ == Mode::Paused)
        mode_ = Mode::Stopped;
    return RECORDER_OK;
}

uint32_t Capture::save(const std::string &fileName) {
    SessionLock lock(*session_);
    if (!file_)
        return RECORDER_ERR_NOTHING_RECORDED;
    if (isDirectory(fileName))
        return RECORDER_ERR_CANNOT_WRITE; // refused before the recording is stopped
    if (mode_ == Mode::Recording)
        endSegment(Mode::Stopped);
    if (uint32_t error = finishFile())
        return error;
    if (::rename(file_->path.c_str(), fileName.c_str()) != 0)
        return RECORDER_ERR_CANNOT_WRITE;
    syncDirectory();
    file_.reset();
    mode_ = Mode::Idle;
    fault_ = 0;
    framesWritten_ = 0;
    return RECORDER_OK;
}

uint32_t Capture::createFile() {
    auto file = std::make_unique<TempFile>();
    std::string pattern = ".Laerm-capture-XXXXXX.wav";
    file->fd = mkstemps(pattern.data(), 4);
    if (file->fd < 0)
        return RECORDER_ERR_CANNOT_WRITE;
    file->path = pattern;
    // mkstemps makes it private; the saved recording is a normal file, as
    // the user's umask has it.
    fchmod(file->fd, 0666 & ~currentUmask());
    SF_INFO info{};
    info.samplerate = captureRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file->sound = sf_open_fd(file->fd, SFM_WRITE, &info, SF_FALSE);
    file_ = std::move(file);
    if (!file_->sound || !describeOrigin(file_->sound, std::chrono::system_clock::now())) {
        discardFile();
        return RECORDER_ERR_CANNOT_WRITE;
    }
    sf_command(file_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    framesWritten_ = 0;
    framesSinceHeader_ = 0;
    return RECORDER_OK;
}

// Drops whatever the server buffered before this moment, then starts a segment.
uint32_t Capture::resume() {
    if (!flushServerBuffer())
        return RECORDER_ERR_NO_SERVER; // gone, or not answering
    mode_ = Mode::Recording;
    frameLimit_ = -1;
    framesAtSegmentStart_ = framesWritten_;
    segmentStart_ = Clock::now();
    cork(false);
    return RECORDER_OK;
}

// Takes the audio captured up to now (it arrives a little later), nothing after.
void Capture::endSegment(Mode next) {
    const auto now = Clock::now();
    frameLimit_ = framesAtSegmentStart_ + framesIn(now - segmentStart_);
    session_->waitUntil(
        [this] { return framesWritten_ >= frameLimit_ || mode_ != Mode::Recording || streamDead_; },
        now + tailTimeout);
    frameLimit_ = -1;
    if (mode_ != Mode::Recording)
        return; // a fault ended it meanwhile
    mode_ = next;
    cork(true);
    if (file_ && file_->sound)
        sf_command(file_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
}

uint32_t Capture::takeFault() {
    uint32_t fault = fault_;
    fault_ = 0;
    return fault;
}

uint32_t Capture::finishFile() {
    if (!file_->sound)
        return file_->fd < 0 ? RECORDER_OK : RECORDER_ERR_CANNOT_WRITE;
    const bool closed = sf_close(file_->sound) == 0;
    file_->sound = nullptr;
    const bool synced = fsync(file_->fd) == 0;
    ::close(file_->fd);
    file_->fd = -1;
    return closed && synced ? RECORDER_OK : RECORDER_ERR_CANNOT_WRITE;
}

void Capture::discardFile() {
    if (!file_)
        return;
    if (file_->sound)
        sf_close(file_->sound);
    if (file_->fd >= 0)
        ::close(file_->fd);
    ::unlink(file_->path.c_str());
    file_.reset();
    if (mode_ != Mode::Idle)
        mode_ = Mode::Idle;
}

void Capture::cork(bool corked) {
    if (streamDead_)
        return;
    if (pa_operation *operation = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(operation);
}

bool Capture::flushServerBuffer() {
    if (streamDead_)
        return false;
    return session_->waitFor(pa_stream_flush(stream_, nullptr, nullptr),
                             Clock::now() + flushTimeout);
}

void Capture::failRecording(uint32_t fault) {
    fault_ = fault;
    mode_ = Mode::Stopped;
    frameLimit_ = -1;
    if (file_ && file_->sound)
        sf_command(file_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    cork(true);
    session_->signal();
}

void Capture::onStreamState(pa_stream *stream, void *userdata) {
    auto *self = static_cast<Capture *>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->streamDead_ = true;
        if (self->mode_ == Mode::Recording)
            self->failRecording(RECORDER_ERR_RECORDING_LOST);
    }
    self->session_->signal();
}

void Capture::onRead(pa_stream *, size_t, void *userdata) {
    static_cast<Capture *>(userdata)->readAvailable();
}

void Capture::readAvailable() {
    while (pa_stream_readable_size(stream_) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0)
            return;
        if (data && mode_ == Mode::Recording)
            writeFrames(static_cast<const int16_t *>(data), bytes / bytesPerFrame);
        pa_stream_drop(stream_);
    }
}

void Capture::writeFrames(const int16_t *samples, std::size_t frames) {
    auto count = static_cast<int64_t>(frames);
    if (frameLimit_ >= 0)
        count = std::min(count, std::max<int64_t>(0, frameLimit_ - framesWritten_));
    if (count == 0 || !file_ || !file_->sound)
        return;
    const auto bytes = static_cast<sf_count_t>(count) * static_cast<sf_count_t>(bytesPerFrame);
    const sf_count_t written = sf_write_raw(file_->sound, samples, bytes);
    framesWritten_ += written / static_cast<sf_count_t>(bytesPerFrame);
    framesSinceHeader_ += count;
    if (written != bytes) {
        file_->broken = true;
        failRecording(RECORDER_ERR_CANNOT_WRITE);
        return;
    }
    if (framesSinceHeader_ >= headerIntervalFrames) {
        sf_command(file_->sound, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        // Start writing it out now rather than when the kernel gets round to
        // it, so a power cut finds little unwritten. Only started, not waited
        // for: this runs with the sound thread's lock held, which the
        // window's next recorder command may be waiting on.
        sync_file_range(file_->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        framesSinceHeader_ = 0;
    }
    if (frameLimit_ >= 0)
        session_->signal();
}

} // namespace sound
