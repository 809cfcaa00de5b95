// Shared by the meter decoders' fuzzers: what every decoder must do with
// any bytes at all.
#pragma once

#include "devices.h"
#include "fuzz_check.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline std::string_view AsText(const uint8_t *data, std::size_t size) {
    return {reinterpret_cast<const char *>(data), size};
}

inline bool Same(const Reading &a, const Reading &b) {
    return a.level == b.level && a.weighting == b.weighting && a.time == b.time &&
           a.flags == b.flags && a.raw == b.raw;
}

// A level within what the format can carry, in whole tenths (or, for a
// float, finite), with only known flags and no serial byte.
inline void CheckReading(const Reading &r, double highest, bool tenths, std::string_view input) {
    require(r.raw == -1, "no serial meter byte", input);
    require((r.flags & ~uint32_t(0x3F)) == 0, "only known flags", input);
    if (!r.level)
        return;
    require(std::isfinite(*r.level) && *r.level >= -100 && *r.level <= highest,
            "level within the format's range", input);
    if (tenths) {
        const double scaled = *r.level * 10;
        require(std::fabs(scaled - std::round(scaled)) < 1e-6, "level in whole tenths", input);
    }
}
