#include "shared_input.h"

#include "recorder.h"

#include <algorithm>
#include <vector>

namespace sound {
namespace {

// Hands each block to every attached consumer. lifecycle_ serialises
// starting and stopping the stream (held while it is made or destroyed),
// users_ guards the list (held while delivering), so a stream being
// destroyed never waits for a thread that waits for it.
class Hub : public SampleConsumer {
  public:
    uint32_t attach(SampleConsumer &consumer, Clock::time_point deadline) {
        std::lock_guard<std::mutex> life(lifecycle_);
        if (!stream_ || stream_->state() == InputStream::State::Lost) {
            std::unique_ptr<InputStream> fresh;
            const uint32_t error = InputStream::open(*this, deadline, fresh);
            if (error != RECORDER_OK)
                return error;
            {
                std::lock_guard<std::mutex> pointer(pointer_);
                std::swap(stream_, fresh);
            }
            fresh.reset(); // the lost one, if any
        } else if (stream_->state() == InputStream::State::Reconnecting &&
                   !serverAnswers(deadline)) {
            // The others' stream waits for the server; a newcomer is told
            // at once that it is not there, as without them.
            return RECORDER_ERR_NO_SERVER;
        }
        std::lock_guard<std::mutex> lock(users_);
        if (std::find(consumers_.begin(), consumers_.end(), &consumer) == consumers_.end())
            consumers_.push_back(&consumer);
        return RECORDER_OK;
    }

    void detach(SampleConsumer &consumer) {
        std::lock_guard<std::mutex> life(lifecycle_);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(users_);
            consumers_.erase(std::remove(consumers_.begin(), consumers_.end(), &consumer),
                             consumers_.end());
            last = consumers_.empty();
        }
        if (!last)
            return;
        std::unique_ptr<InputStream> stopping;
        {
            std::lock_guard<std::mutex> pointer(pointer_);
            stopping = std::move(stream_);
        }
        stopping.reset();
    }

    // Never waits for a stream being started or stopped.
    InputStream::State state() {
        std::lock_guard<std::mutex> pointer(pointer_);
        return stream_ ? stream_->state() : InputStream::State::Lost;
    }

    std::optional<int64_t> positionAt(Clock::time_point when) {
        std::lock_guard<std::mutex> pointer(pointer_);
        if (!stream_)
            return std::nullopt;
        return stream_->positionAt(when);
    }

    void onSamples(const SampleBlock &block) override {
        std::lock_guard<std::mutex> lock(users_);
        for (SampleConsumer *consumer : consumers_)
            consumer->onSamples(block);
    }

    void onStreamLost() override {
        std::lock_guard<std::mutex> lock(users_);
        for (SampleConsumer *consumer : consumers_)
            consumer->onStreamLost();
    }

  private:
    static bool serverAnswers(Clock::time_point deadline) {
        bool pending = false;
        return PulseSession::connect("Schallwarte recorder", deadline, &pending) || pending;
    }

    std::mutex lifecycle_;
    std::mutex pointer_; // guards stream_ itself, taken only briefly
    std::unique_ptr<InputStream> stream_;
    std::mutex users_;
    std::vector<SampleConsumer *> consumers_;
};

Hub &hub() {
    static Hub *instance = new Hub; // never destroyed: consumers may detach at exit
    return *instance;
}

} // namespace

uint32_t attachInput(SampleConsumer &consumer, Clock::time_point deadline) {
    return hub().attach(consumer, deadline);
}

void detachInput(SampleConsumer &consumer) {
    hub().detach(consumer);
}

InputStream::State inputState() {
    return hub().state();
}

std::optional<int64_t> inputPositionAt(Clock::time_point when) {
    return hub().positionAt(when);
}

} // namespace sound
