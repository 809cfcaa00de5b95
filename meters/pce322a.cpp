#include "pce322a.h"
#include "messages.h"

#include <algorithm>

namespace meters {
namespace {
constexpr uint8_t kStart = 0x7F;
constexpr int kMaxTenths = 2000;
// A meter switched on after the open has missed the connect: say it again now and then.
constexpr int kReconnectEveryPolls = 10;
} // namespace

Reading Pce322aDecoder::Frame(const uint8_t *f) {
    Reading r;
    const int tenths = f[1] << 8 | f[2];
    const int peak = (f[4] >> 2) & 3;
    if (f[0] != kStart || f[12] != 0 || (f[3] & 0xF8) || (f[4] & 0xC0) || peak == 3 ||
        tenths > kMaxTenths)
        return r;
    r.level = tenths / 10.0;
    r.weighting = (f[3] & 1) ? FrequencyWeighting::C : FrequencyWeighting::A;
    r.time = (f[3] & 2) ? TimeWeighting::Slow : TimeWeighting::Fast;
    if (f[3] & 4)
        r.flags |= level_flag::kHold;
    if (peak == 1)
        r.flags |= level_flag::kMax;
    if (peak == 2)
        r.flags |= level_flag::kMin;
    if (f[4] & 0x10)
        r.flags |= level_flag::kOver;
    if (f[4] & 0x20)
        r.flags |= level_flag::kUnder;
    return r;
}

void Pce322aDecoder::Feed(const uint8_t *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (buffer_.empty() && bytes[i] != kStart)
            continue;
        buffer_.push_back(bytes[i]);
        while (buffer_.size() == kFrameSize) {
            Reading r = Frame(buffer_.data());
            if (r.level) {
                last_ = r;
                fresh_ = frames_ = true;
                buffer_.clear();
                break;
            }
            // Not a frame: look again from the next start byte after this one.
            auto next = std::find(buffer_.begin() + 1, buffer_.end(), kStart);
            buffer_.erase(buffer_.begin(), next);
        }
    }
}

Reading Pce322aDecoder::Take() {
    Reading taken;
    if (fresh_)
        taken = last_;
    fresh_ = frames_ = false;
    return taken;
}

bool Pce322aMeter::Open(const std::string &port) {
    decoder_ = Pce322aDecoder();
    if (!port_.Open(port)) {
        problem_ = messages::Format(_("%s not available (missing, busy or no permission)"),
                                    Line().c_str());
        return false;
    }
    problem_.clear();
    quiet_ = 0;
    port_.Send(kConnect, sizeof kConnect);
    return true;
}

void Pce322aMeter::Close() {
    if (port_.IsOpen())
        port_.Send(kDisconnect, sizeof kDisconnect);
    port_.Close();
}

Reading Pce322aMeter::Poll() {
    if (!port_.IsOpen())
        return {};
    const auto [gone, any] = DrainInto(port_, decoder_, kAnswerTimeout);
    const bool frames = decoder_.SawFrames();
    Reading reading = decoder_.Take();
    if (reading.level) {
        problem_.clear();
        quiet_ = 0;
        return reading;
    }
    if (gone) {
        problem_ = messages::Format(_("%s: the meter has gone away"), Line().c_str());
        return reading;
    }
    problem_ = any && !frames
                   ? messages::Format(_("%s: no pce322a frames (13 bytes from 0x7F) "
                                        "in what the meter sends"),
                                      Line().c_str())
                   : messages::Format(_("%s: no level from the pce322a meter"), Line().c_str());
    if (++quiet_ % kReconnectEveryPolls == 0)
        port_.Send(kConnect, sizeof kConnect);
    return reading;
}

} // namespace meters
