#include "sl814.h"
#include "messages.h"

#include <cstring>

namespace meters {
namespace {
constexpr uint8_t kPoll = 0x30;
constexpr uint8_t kEnd = 0x0D;
constexpr uint8_t kLastSequence = 254;
} // namespace

void Sl814Decoder::Request(uint8_t n, uint8_t out[3]) {
    out[0] = kPoll;
    out[1] = n;
    out[2] = kEnd;
}

void Sl814Decoder::Expect(uint8_t n) {
    next_ = uint8_t(n + 1);
    have_ = 0;
    answer_ = Reading();
}

void Sl814Decoder::Feed(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count && !Answered(); ++i) {
        if (have_ == 4) {
            std::memmove(window_, window_ + 1, 3);
            have_ = 3;
        }
        window_[have_++] = bytes[i];
        if (have_ < 4 || window_[2] != next_ || window_[3] != kEnd)
            continue;
        const uint8_t a = window_[0];
        answer_.level = ((a & 0x07) << 8 | window_[1]) / 10.0;
        answer_.weighting = (a & 0x80) ? FrequencyWeighting::C : FrequencyWeighting::A;
        answer_.time = (a & 0x08) ? TimeWeighting::Slow : TimeWeighting::Fast;
    }
}

bool Sl814Meter::Open(const std::string &port) {
    if (!port_.Open(port)) {
        problem_ = messages::Format(_("%s not available (missing, busy or no permission)"),
                                    Line().c_str());
        return false;
    }
    problem_.clear();
    return true;
}

Reading Sl814Meter::Poll() {
    if (!port_.IsOpen())
        return {};
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    uint8_t request[3];
    Sl814Decoder::Request(sequence_, request);
    decoder_.Expect(sequence_);
    sequence_ = sequence_ == kLastSequence ? 0 : uint8_t(sequence_ + 1);
    port_.Send(request, sizeof request);
    uint8_t bytes[256];
    bool gone = false, any = false;
    while (!decoder_.Answered()) {
        const auto wait = Left(deadline);
        const int n = port_.Read(bytes, sizeof bytes, wait);
        if (n < 0) {
            gone = true;
            break;
        }
        if (n == 0)
            break; // the deadline passed
        any = true;
        decoder_.Feed(bytes, size_t(n));
        if (wait.count() == 0)
            break;
    }
    if (decoder_.Answered())
        problem_.clear();
    else if (gone)
        problem_ = messages::Format(_("%s: the meter has gone away"), Line().c_str());
    else if (any)
        problem_ = messages::Format(_("%s: no sl814 answer (A B N+1 0x0D) in what the meter sends"),
                                    Line().c_str());
    else
        problem_ = messages::Format(_("%s: no answer from the sl814 meter"), Line().c_str());
    return decoder_.Answer();
}

} // namespace meters
