#include "gm1356.h"

#include <iterator>

namespace meters {
namespace {
constexpr uint8_t kRequest = 0xB3;
constexpr int kMaxTenths = 2000;
struct Range {
    double low, high;
};
constexpr Range kRanges[] = {{30, 130}, {30, 60}, {50, 100}, {60, 110}, {80, 130}};
} // namespace

std::array<uint8_t, Gm1356Decoder::kReportSize> Gm1356Decoder::Request(uint32_t random) {
    return {kRequest, uint8_t(random), uint8_t(random >> 8), uint8_t(random >> 16), 0, 0, 0, 0};
}

Reading Gm1356Decoder::Report(const uint8_t *report, size_t size) {
    Reading r;
    if (!report || size < kReportSize)
        return r;
    const int tenths = report[0] << 8 | report[1];
    const uint8_t flags = report[2];
    const unsigned range = flags & 0x0F;
    if ((flags & 0x80) || range >= std::size(kRanges) || tenths > kMaxTenths)
        return r;
    const double level = tenths / 10.0;
    r.level = level;
    r.time = (flags & 0x40) ? TimeWeighting::Slow : TimeWeighting::Fast;
    r.weighting = (flags & 0x10) ? FrequencyWeighting::C : FrequencyWeighting::A;
    if (flags & 0x20)
        r.flags |= level_flag::kMax;
    if (level > kRanges[range].high)
        r.flags |= level_flag::kOver;
    if (level < kRanges[range].low)
        r.flags |= level_flag::kUnder;
    return r;
}

} // namespace meters
