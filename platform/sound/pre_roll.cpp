#include "pre_roll.h"

#include "recorder.h"
#include "shared_input.h"

#include <algorithm>
#include <cmath>

namespace sound {
namespace {

using namespace std::chrono_literals;

constexpr auto connectTimeout = 300ms;
constexpr auto retryPause = 1s;
// Kept beyond the pre-roll: a recording's first block comes tens of
// milliseconds after its "record", and its pre-roll must still be there.
constexpr auto margin = 1s;

} // namespace

PreRoll &PreRoll::instance() {
    static PreRoll *buffer = new PreRoll; // never destroyed: the keeper may run at exit
    return *buffer;
}

PreRoll::~PreRoll() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopKeeper(lock);
}

void PreRoll::set(double seconds) {
    if (!(seconds > 0))
        seconds = 0;
    seconds = std::min(seconds, maxPreRollSeconds);
    const auto length =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(mutex_);
    if (length == length_)
        return;
    stopKeeper(lock);
    if (attached_) {
        lock.unlock();
        detachInput(*this);
        lock.lock();
        attached_ = false;
    }
    length_ = length;
    held_ = 0;
    std::vector<int16_t>().swap(ring_);
    if (length_ == Clock::duration::zero())
        return;
    ring_.assign(static_cast<std::size_t>(framesIn(length_ + margin)), 0);
    stopping_ = false;
    lost_ = true; // not attached yet
    lock.unlock();
    const bool attached = attachInput(*this, Clock::now() + connectTimeout) == RECORDER_OK;
    lock.lock();
    attached_ = attached;
    lost_ = !attached;
    listeningSince_ = Clock::now();
    keeper_ = std::thread([this] { keepAttached(); });
}

// With mutex_ held (released while joining).
void PreRoll::stopKeeper(std::unique_lock<std::mutex> &lock) {
    if (!keeper_.joinable())
        return;
    stopping_ = true;
    changed_.notify_all();
    std::thread keeper = std::move(keeper_);
    lock.unlock();
    keeper.join();
    lock.lock();
}

// The keeper's thread: buffering resumes by itself once a server is there.
void PreRoll::keepAttached() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        changed_.wait_for(lock, retryPause, [this] { return stopping_; });
        if (stopping_ || !lost_)
            continue;
        lock.unlock();
        const bool attached = attachInput(*this, Clock::now() + connectTimeout) == RECORDER_OK;
        lock.lock();
        if (attached) {
            attached_ = true;
            lost_ = false;
            held_ = 0;
            listeningSince_ = Clock::now();
        }
    }
}

// The buffer covers the time since it began listening, whether the server
// delivered audio for it or not (an idle input: silence).
Clock::duration PreRoll::available(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lost_ || !attached_ || inputState() != InputStream::State::Running)
        return Clock::duration::zero();
    return std::clamp(now - listeningSince_, Clock::duration::zero(), length_);
}

RecordingFile::Append PreRoll::appendTo(RecordingFile &file, int64_t from, int64_t to,
                                        int64_t *heard) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t first = std::clamp(end_ - held_, from, to);
    const int64_t last = std::clamp(end_, first, to);
    auto result = RecordingFile::Append::Done;
    if (first > from)
        result = file.appendSilence(first - from);
    const int64_t size = static_cast<int64_t>(ring_.size());
    for (int64_t at = first; result == RecordingFile::Append::Done && at < last;) {
        const int64_t index = at % size;
        const int64_t run = std::min(last - at, size - index);
        result = file.append(ring_.data() + index, run);
        at += run;
    }
    if (heard)
        *heard += last - first - std::min(last - first, silentHeld(first, last));
    if (result == RecordingFile::Append::Done && to > last)
        result = file.appendSilence(to - last);
    return result;
}

void PreRoll::onSamples(const SampleBlock &block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ring_.empty())
        return;
    const auto frames = static_cast<int64_t>(block.frames);
    const int64_t size = static_cast<int64_t>(ring_.size());
    if (block.position < end_ || held_ == 0) {
        held_ = 0; // the stream's first block here: start afresh
        gaps_.clear();
    } else if (block.position > end_) {
        // The server delivered nothing for a while: silence in between.
        const int64_t gap = block.position - end_;
        for (int64_t at = std::max(end_, block.position - size); at < block.position; ++at)
            ring_[static_cast<std::size_t>(at % size)] = 0;
        gaps_.push_back({end_, block.position});
        held_ = std::min(size, held_ + gap);
    }
    // Only the part that fits matters.
    const int64_t skip = std::max<int64_t>(0, frames - size);
    for (int64_t done = skip; done < frames;) {
        const int64_t index = (block.position + done) % size;
        const int64_t run = std::min(frames - done, size - index);
        std::copy_n(block.samples + done, run, ring_.begin() + index);
        done += run;
    }
    end_ = block.position + frames;
    held_ = std::min(size, held_ + frames);
    while (!gaps_.empty() && gaps_.front().second <= end_ - held_)
        gaps_.pop_front();
}

// With mutex_ held: how much of [first, last) is silence between blocks.
int64_t PreRoll::silentHeld(int64_t first, int64_t last) const {
    int64_t silent = 0;
    for (const auto &[from, to] : gaps_)
        silent += std::max<int64_t>(0, std::min(to, last) - std::max(from, first));
    return silent;
}

void PreRoll::onStreamLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = 0;
    lost_ = true; // the keeper starts a new stream
    changed_.notify_all();
}

} // namespace sound
