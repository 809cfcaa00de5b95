// Times as people and spreadsheets read them: ISO 8601 in local time with
// the offset, to the millisecond (2026-12-30T10:15:00.500+01:00).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace store {

// ms since the epoch, UTC, as local time with its offset.
std::string IsoLocalTime(int64_t ms);

// A time given on a command line: a date (2026-12-30) or a date and time
// (2026-12-30T10:15, ...T10:15:00, ...T10:15:00.5; a blank instead of T),
// local time unless Z or an offset (+01:00, +0100, +01) follows. Returns the
// ms since the epoch, or nothing when the text is not such a time. dateOnly
// is set when no time of day was given.
std::optional<int64_t> ParseIsoTime(const std::string &text, bool *dateOnly = nullptr);

// The local midnight that ends the day in which ms lies.
int64_t EndOfLocalDay(int64_t ms);

} // namespace store
