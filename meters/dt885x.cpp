#include "dt885x.h"
#include "messages.h"

namespace meters {
namespace {

constexpr uint8_t kStart = 0xA5;
constexpr uint8_t kHoldByte = 0xFF;

// Payload length of each known token; -1 for unknown.
int PayloadOf(uint8_t token, bool &optional) {
    optional = false;
    switch (token) {
    case 0x0D:
        return 2;
    case 0x06:
        return 3;
    case 0x0B:
    case 0x1B:
    case 0x1C:
        optional = true; // sources differ on whether these carry a byte
        return 1;
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x07:
    case 0x08:
    case 0x0A:
    case 0x0C:
    case 0x0E:
    case 0x0F:
    case 0x11:
    case 0x19:
    case 0x1A:
    case 0x1F:
        return 0;
    default:
        return -1;
    }
}

// Two BCD bytes, high first, as tenths; -1 when a nibble is not a digit.
int BcdTenths(uint8_t high, uint8_t low) {
    int value = 0;
    for (uint8_t byte : {high, low})
        for (int nibble : {byte >> 4, byte & 0x0F}) {
            if (nibble > 9)
                return -1;
            value = value * 10 + nibble;
        }
    return value;
}

} // namespace

void Dt885xDecoder::Feed(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        Byte(bytes[i]);
}

void Dt885xDecoder::Byte(uint8_t b) {
    switch (state_) {
    case State::Token:
        Token(b);
        return;
    case State::Payload:
        // BCD and clock payloads never hold 0xA5: it starts a new frame,
        // and this one was cut off or had no optional byte.
        if (b == kStart) {
            if (optional_ && have_ == 0) {
                want_ = 0;
                Complete();
            }
            state_ = State::Token;
            return;
        }
        Payload(b);
        return;
    case State::Start:
    case State::Skip:
        if (b == kStart)
            state_ = State::Token;
        else if (b == kHoldByte && state_ == State::Start)
            hold_ = true;
        return;
    }
}

void Dt885xDecoder::Token(uint8_t token) {
    token_ = token;
    have_ = 0;
    want_ = PayloadOf(token, optional_);
    if (want_ < 0) {
        state_ = State::Skip;
        return;
    }
    if (want_ == 0) {
        Complete();
        state_ = State::Start;
        return;
    }
    state_ = State::Payload;
}

void Dt885xDecoder::Payload(uint8_t b) {
    payload_[have_++] = b;
    if (have_ < want_)
        return;
    Complete();
    state_ = State::Start;
}

void Dt885xDecoder::Complete() {
    frames_ = true;
    switch (token_) {
    case 0x0D:
        pendingTenths_ = BcdTenths(payload_[0], payload_[1]);
        return;
    case 0x0B:
    case 0x0C:
        if (pendingTenths_ < 0)
            return;
        last_ = shown_;
        last_.level = pendingTenths_ / 10.0;
        if (hold_)
            last_.flags |= level_flag::kHold;
        pendingTenths_ = -1;
        fresh_ = true;
        everLevel_ = true;
        hold_ = false;
        return;
    case 0x1B:
        shown_.weighting = FrequencyWeighting::A;
        return;
    case 0x1C:
        shown_.weighting = FrequencyWeighting::C;
        return;
    case 0x02:
        shown_.time = TimeWeighting::Fast;
        return;
    case 0x03:
        shown_.time = TimeWeighting::Slow;
        return;
    case 0x04:
        shown_.flags = (shown_.flags & ~level_flag::kMin) | level_flag::kMax;
        return;
    case 0x05:
        shown_.flags = (shown_.flags & ~level_flag::kMax) | level_flag::kMin;
        return;
    case 0x0E:
        shown_.flags &= ~(level_flag::kMax | level_flag::kMin);
        return;
    case 0x07:
        shown_.flags = (shown_.flags & ~level_flag::kUnder) | level_flag::kOver;
        return;
    case 0x08:
        shown_.flags = (shown_.flags & ~level_flag::kOver) | level_flag::kUnder;
        return;
    case 0x11:
        shown_.flags &= ~(level_flag::kOver | level_flag::kUnder);
        return;
    case 0x0F:
        shown_.flags |= level_flag::kBattery;
        return;
    case 0x1F:
        shown_.flags &= ~level_flag::kBattery;
        return;
    default:
        return;
    }
}

Reading Dt885xDecoder::Take() {
    Reading taken;
    if (fresh_ || (hold_ && everLevel_)) {
        taken = last_;
        if (hold_)
            taken.flags |= level_flag::kHold;
    }
    fresh_ = false;
    hold_ = false;
    frames_ = false;
    return taken;
}

bool Dt885xMeter::Open(const std::string &port) {
    decoder_ = Dt885xDecoder();
    if (!port_.Open(port)) {
        problem_ = messages::Format(_("%s not available (missing, busy or no permission)"),
                                    Line().c_str());
        return false;
    }
    problem_.clear();
    return true;
}

void Dt885xMeter::Close() {
    port_.Close();
}

Reading Dt885xMeter::Poll() {
    if (!port_.IsOpen())
        return {};
    const auto [gone, any] = DrainInto(port_, decoder_, kAnswerTimeout);
    const bool frames = decoder_.SawFrames();
    Reading reading = decoder_.Take();
    if (reading.level)
        problem_.clear();
    else if (gone)
        problem_ = messages::Format(_("%s: the meter has gone away"), Line().c_str());
    else if (any && !frames)
        problem_ = messages::Format(_("%s: no dt885x frames (0xA5 ...) in what the meter sends"),
                                    Line().c_str());
    else
        problem_ = messages::Format(_("%s: no level from the dt885x meter"), Line().c_str());
    return reading;
}

} // namespace meters
