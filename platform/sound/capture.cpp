#include "capture.h"

#include "pre_roll.h"
#include "recorder.h"
#include "shared_input.h"

#include <algorithm>
#include <atomic>

namespace sound {
namespace {

using namespace std::chrono_literals;

// A slow server is waited for on the stream's thread, not by the caller.
constexpr auto connectTimeout = 300ms;
// Audio captured before a stop may still be on its way from the server,
// but only from an input that delivers: one that has sent nothing for five
// fragments (an idle input, a null sink's monitor with nothing playing)
// has nothing on its way.
constexpr auto tailTimeout = 250ms;
constexpr auto idleInput = 100ms;

std::atomic<SpeechMode> mode{SpeechMode::Keep};

} // namespace

void setSpeechMode(SpeechMode m) {
    mode = m;
}
SpeechMode speechMode() {
    return mode;
}

uint32_t Capture::open(std::unique_ptr<Capture> &out) {
    std::unique_ptr<Capture> capture(new Capture);
    const uint32_t error = attachInput(*capture, Clock::now() + connectTimeout);
    if (error != RECORDER_OK)
        return error;
    capture->attached_ = true;
    out = std::move(capture);
    return RECORDER_OK;
}

Capture::~Capture() {
    // First the stream, without our lock: its thread may be waiting for it.
    if (attached_)
        detachInput(*this);
    std::lock_guard<std::mutex> lock(mutex_);
    speech_.reset();
    file_.reset();
}

std::optional<speech::Verdict> Capture::lastSpeech() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSpeech_;
}

bool Capture::streamRunning() const {
    return inputState() == InputStream::State::Running;
}

Clock::duration Capture::lastPreRoll() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastPreRoll_;
}

int64_t Capture::lastHeard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastHeard_;
}

uint32_t Capture::record() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_)
        return takeFault();
    if (mode_ == Mode::Recording)
        return RECORDER_OK;
    if (lost_ || inputState() == InputStream::State::Lost)
        return RECORDER_ERR_NO_SERVER;
    const auto now = Clock::now();
    const auto wallNow = std::chrono::system_clock::now();
    Segment segment{now, std::nullopt};
    if (!file_) {
        // A new recording: it begins with the pre-roll, and says so.
        const auto preRoll = PreRoll::instance().available(now);
        file_ = RecordingFile::create(
            wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(preRoll));
        if (!file_)
            return RECORDER_ERR_CANNOT_WRITE;
        if (mode != SpeechMode::Keep)
            speech_ = std::make_unique<SpeechGuard>(mode, *file_);
        segment.preRoll = framesIn(preRoll);
        lastPreRoll_ = preRoll;
        heard_ = 0;
    } else if (!file_->writable()) {
        return RECORDER_ERR_CANNOT_WRITE;
    }
    segments_.push_back(segment);
    mode_ = Mode::Recording;
    return RECORDER_OK;
}

uint32_t Capture::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_)
        return takeFault();
    if (mode_ != Mode::Recording)
        return RECORDER_OK;
    endSegment(Mode::Paused);
    // The audio since the server went away is not there (yet).
    return streamRunning() ? RECORDER_OK : RECORDER_ERR_RECORDING_LOST;
}

uint32_t Capture::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_)
        return takeFault();
    if (mode_ == Mode::Paused)
        mode_ = Mode::Stopped;
    if (mode_ != Mode::Recording)
        return RECORDER_OK;
    endSegment(Mode::Stopped);
    return streamRunning() ? RECORDER_OK : RECORDER_ERR_RECORDING_LOST;
}

uint32_t Capture::save(const std::string &fileName, std::string &savedName) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!file_)
        return RECORDER_ERR_NOTHING_RECORDED;
    if (mode_ == Mode::Recording)
        endSegment(Mode::Stopped);
    waitForTail(lock);
    if (!endInSilence())
        failRecording(RECORDER_ERR_CANNOT_WRITE);
    segments_.clear(); // what has not come by now is not waited for
    mode_ = Mode::Stopped;
    // Judged, and marked when it is to be withheld, before it gets its name.
    std::optional<speech::Verdict> verdict;
    if (speech_)
        verdict = speech_->verdict();
    if (!file_->finish())
        return RECORDER_ERR_CANNOT_WRITE;
    const std::string hidden = file_->path();
    const auto saved = file_->saveAs(fileName);
    if (!saved)
        return RECORDER_ERR_CANNOT_WRITE; // the file stays, hidden, for a later save
    if (speech_)
        speech_->moved(hidden);
    savedName = *saved;
    lastHeard_ = heard_;
    heard_ = 0;
    lastSpeech_ = verdict;
    speech_.reset();
    file_.reset();
    mode_ = Mode::Idle;
    fault_ = 0;
    return RECORDER_OK;
}

// Ends the running segment now; its tail comes in later on the stream's thread.
void Capture::endSegment(Mode next) {
    segments_.back().end = Clock::now();
    mode_ = next;
}

void Capture::waitForTail(std::unique_lock<std::mutex> &lock) {
    if (!streamRunning())
        return; // nothing is on its way
    const auto deadline = Clock::now() + tailTimeout;
    while (!segments_.empty() && file_ && file_->writable()) {
        const auto quietFrom = lastBlock_ + idleInput; // moves on while blocks come
        const auto now = Clock::now();
        if (now >= deadline || now >= quietFrom)
            return;
        written_.wait_until(lock, std::min(deadline, quietFrom));
    }
}

uint32_t Capture::takeFault() {
    uint32_t fault = fault_;
    fault_ = 0;
    return fault;
}

void Capture::onSamples(const SampleBlock &block) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastBlock_ = Clock::now();
    if (segments_.empty() || !file_)
        return;
    for (auto &segment : segments_) {
        if (!fill(segment, block)) {
            // A full disk, or the most a WAV file holds: the recording ends here.
            failRecording(RECORDER_ERR_CANNOT_WRITE);
            return;
        }
    }
    const bool open = mode_ == Mode::Recording;
    while (!segments_.empty() && segments_.front().complete() && !(open && segments_.size() == 1))
        segments_.pop_front();
    if (segments_.empty())
        written_.notify_all();
}

// Writes the segment's share of the block; a gap before it (the server was
// away) becomes silence, so the file keeps time with the clock.
bool Capture::fill(Segment &segment, const SampleBlock &block) {
    if (segment.startPosition < 0) {
        segment.startPosition = std::max<int64_t>(0, block.positionAt(segment.start));
        segment.next = segment.startPosition;
    }
    if (segment.preRoll > 0) {
        const auto end = segment.end ? std::optional(block.positionAt(*segment.end)) : std::nullopt;
        if (!leadIn(segment, block.position, end))
            return false;
    }
    if (segment.end && segment.endPosition < 0)
        segment.endPosition = std::max(segment.startPosition, block.positionAt(*segment.end));
    const int64_t end = segment.endPosition >= 0 ? segment.endPosition : INT64_MAX;
    const int64_t blockEnd = block.position + static_cast<int64_t>(block.frames);
    RecordingFile::Append result = RecordingFile::Append::Done;
    const int64_t gap = std::min(block.position, end) - segment.next;
    if (gap > 0) {
        result = file_->appendSilence(gap);
        segment.next += gap;
    }
    const int64_t from = std::max(block.position, segment.next);
    const int64_t to = std::min(blockEnd, end);
    if (result == RecordingFile::Append::Done && to > from) {
        result = file_->append(block.samples + (from - block.position), to - from);
        segment.next = to;
        heard_ += to - from;
    }
    return result == RecordingFile::Append::Done;
}

// The pre-roll before the segment's start, up to `upTo` (the first block's
// position), from the buffer: the file then goes on with the block itself.
bool Capture::leadIn(Segment &segment, int64_t upTo, std::optional<int64_t> end) {
    const int64_t from = segment.startPosition - segment.preRoll;
    int64_t to = std::max(from, upTo);
    if (end)
        to = std::min(to, std::max(segment.startPosition, *end));
    segment.preRoll = 0;
    segment.startPosition = from;
    segment.next = to;
    return PreRoll::instance().appendTo(*file_, from, to, &heard_) == RecordingFile::Append::Done;
}

// With mutex_ held, once every segment has ended and its tail was waited
// for: what the server did not deliver up to a segment's end (an idle input
// sends nothing) is silence, by the stream's clock. False if a write failed.
bool Capture::endInSilence() {
    if (!file_ || !file_->writable() || !streamRunning())
        return true;
    for (auto &segment : segments_) {
        const auto start = inputPositionAt(segment.start);
        const auto end = segment.end ? inputPositionAt(*segment.end) : std::nullopt;
        if (!start || !end)
            return true;
        if (segment.startPosition < 0) {
            segment.startPosition = std::max<int64_t>(0, *start);
            segment.next = segment.startPosition;
        }
        if (segment.preRoll > 0 && !leadIn(segment, segment.startPosition, end))
            return false;
        if (segment.endPosition < 0)
            segment.endPosition = std::max(segment.startPosition, *end);
        if (segment.next < segment.endPosition) {
            if (file_->appendSilence(segment.endPosition - segment.next) !=
                RecordingFile::Append::Done)
                return false;
            segment.next = segment.endPosition;
        }
    }
    return true;
}

void Capture::onStreamLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    lost_ = true;
    if (mode_ == Mode::Recording || !segments_.empty())
        failRecording(RECORDER_ERR_RECORDING_LOST);
}

// With mutex_ held: the recording ends; what was written stays for "save".
void Capture::failRecording(uint32_t fault) {
    fault_ = fault;
    if (mode_ != Mode::Idle)
        mode_ = Mode::Stopped;
    segments_.clear();
    written_.notify_all();
}

} // namespace sound
