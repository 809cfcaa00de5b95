#include "nsrt.h"
#include "messages.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace meters {

uint32_t nsrt::SizeOf(uint32_t address) {
    switch (address) {
    case kLevel:
    case kLeq:
    case kWeighting:
    case kTimeConstant:
        return 4;
    case kSerialNumber:
        return 32;
    case kCalibrationDate:
        return 16;
    default:
        return 0;
    }
}

namespace {

constexpr size_t kHeader = 12;

uint32_t Word(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(std::vector<uint8_t> &out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(value >> shift));
}

// The float as the instrument wrote it, in its shortest decimal form: 62.3f
// is 62.3 dB, not 62.29999923706055.
std::optional<double> Decibels(const uint8_t *p) {
    const uint32_t bits = Word(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!(value > -100.0f && value < 250.0f)) // NaN and nonsense too
        return std::nullopt;
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    double exact = 0;
    std::from_chars(text, end, exact);
    return error == std::errc() ? std::optional<double>(exact) : std::nullopt;
}

std::string Text(const uint8_t *p, uint32_t size) {
    std::string text;
    for (uint32_t i = 0; i < size && p[i] != 0; ++i)
        text += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
    return text;
}

} // namespace

std::vector<uint8_t> NsrtDecoder::Request(uint32_t address) {
    std::vector<uint8_t> out;
    PutWord(out, nsrt::kRead);
    PutWord(out, address);
    PutWord(out, nsrt::SizeOf(address));
    return out;
}

void NsrtDecoder::Feed(const uint8_t *bytes, size_t count) {
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    size_t at = 0;
    while (buffer_.size() - at >= kHeader) {
        const uint8_t *p = buffer_.data() + at;
        const uint32_t address = Word(p + 4), size = Word(p + 8);
        if (Word(p) != nsrt::kRead || size == 0 || nsrt::SizeOf(address) != size) {
            ++at; // not a packet's start
            continue;
        }
        if (buffer_.size() - at < kHeader + size)
            break; // the rest is still coming
        Packet(address, p + kHeader, size);
        at += kHeader + size;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(at));
}

void NsrtDecoder::Packet(uint32_t address, const uint8_t *value, uint32_t size) {
    packets_ = true;
    switch (address) {
    case nsrt::kLeq:
        leq_ = Decibels(value);
        break;
    case nsrt::kWeighting:
        switch (Word(value)) {
        case 0:
            weighting_ = FrequencyWeighting::A;
            break;
        case 1:
            weighting_ = FrequencyWeighting::C;
            break;
        case 2:
            weighting_ = FrequencyWeighting::Z;
            break;
        default:
            break;
        }
        break;
    case nsrt::kTimeConstant: {
        uint32_t bits = Word(value);
        float tau;
        std::memcpy(&tau, &bits, sizeof tau);
        if (tau > 0 && tau < 100)
            tau_ = tau;
        break;
    }
    case nsrt::kSerialNumber:
        serial_ = Text(value, size);
        break;
    case nsrt::kCalibrationDate:
        calibrated_ = Text(value, size);
        break;
    default:
        break;
    }
}

void NsrtDecoder::Reset() {
    leq_.reset();
    packets_ = false;
    // A packet cut off at the end of the last tick would otherwise join this one's bytes.
    buffer_.clear();
}

Reading NsrtDecoder::Take() {
    Reading r;
    r.level = leq_;
    r.weighting = weighting_;
    r.time = TimeWeighting::Leq;
    return r;
}

bool NsrtMeter::Ask(const std::vector<uint32_t> &addresses, bool (NsrtDecoder::*done)() const) {
    std::vector<uint8_t> request;
    for (uint32_t address : addresses) {
        auto one = NsrtDecoder::Request(address);
        request.insert(request.end(), one.begin(), one.end());
    }
    decoder_.Reset();
    port_.Send(request.data(), request.size());
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    uint8_t bytes[512];
    while (!(decoder_.*done)()) {
        const auto wait = Left(deadline);
        const int n = port_.Read(bytes, sizeof bytes, wait);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        decoder_.Feed(bytes, size_t(n));
        if (wait.count() == 0)
            break;
    }
    return true;
}

bool NsrtMeter::Open(const std::string &port) {
    decoder_ = NsrtDecoder();
    if (!port_.Open(port)) {
        problem_ = messages::Format(_("%s not available (missing, busy or no permission)"),
                                    Line().c_str());
        return false;
    }
    problem_.clear();
    // Both come in one exchange; an instrument that is silent now is found out by the polls.
    Ask({nsrt::kSerialNumber, nsrt::kCalibrationDate}, &NsrtDecoder::SawPackets);
    return true;
}

std::string NsrtMeter::Identity() const {
    std::string text;
    if (!decoder_.SerialNumber().empty())
        text = "serial " + decoder_.SerialNumber();
    if (!decoder_.CalibrationDate().empty())
        text +=
            (text.empty() ? "" : ", ") + std::string("calibrated ") + decoder_.CalibrationDate();
    return text;
}

Reading NsrtMeter::Poll() {
    if (!port_.IsOpen())
        return {};
    // The weighting and time constant first: the Leq's answer ends the wait.
    const bool there =
        Ask({nsrt::kWeighting, nsrt::kTimeConstant, nsrt::kLeq}, &NsrtDecoder::HasLevel);
    Reading reading = decoder_.Take();
    if (reading.level)
        problem_.clear();
    else if (!there)
        problem_ = messages::Format(_("%s: the meter has gone away"), Line().c_str());
    else if (!decoder_.SawPackets())
        problem_ = messages::Format(_("%s: no answer from the nsrt meter"), Line().c_str());
    else
        problem_ = messages::Format(_("%s: the nsrt meter gave no Leq"), Line().c_str());
    return reading;
}

} // namespace meters
