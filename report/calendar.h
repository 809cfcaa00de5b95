// Local time for the report: reading the times a person types, the hours,
// days and nights of a period, and the dates and clock times printed. Local
// means the process's time zone (TZ).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stats.h"

namespace report {

// A time as the other subcommands read it (store::ParseIsoTime: ISO 8601
// date or date and time, local unless Z or an offset follows). A date alone
// means its midnight, or with endOfDay the midnight that ends it. nullopt
// for anything else (including dates that do not exist).
std::optional<int64_t> ParseTime(const std::string &text, bool endOfDay);

// The local clock hours the period touches, each cut to the period.
std::vector<Span> HoursOf(Span period);

// A local date's day (06:00–22:00) and the night that begins on it
// (22:00–06:00), each cut to the period; missing when outside it.
struct Date {
    int64_t midnight = 0;
    std::optional<Span> day, night;
};
// The dates whose day or night the period touches, in order.
std::vector<Date> DatesOf(Span period);

// "30.12.2026", "14:05", "14:05:07", "30.12.2026 14:05"; "YYYY-MM-DD".
std::string DateText(int64_t t);
std::string ClockText(int64_t t);
std::string SecondsText(int64_t t);
std::string DateClockText(int64_t t);
std::string IsoDate(int64_t t);
// The same for people in the messages' language: "30.12.2026" or
// "2026-12-30", "30.12.2026 14:05" or "2026-12-30 14:05", "30.12." or "30 Dec".
std::string ShownDate(int64_t t);
std::string ShownDateClock(int64_t t);
std::string ShownDayMonth(int64_t t);
// The local hour of t, 0 to 23.
int LocalHour(int64_t t);
// "+01:00": the local offset from UTC at t.
std::string OffsetText(int64_t t);

} // namespace report
