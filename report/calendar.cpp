#include "calendar.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "messages.h"
#include "time_text.h"

namespace report {

namespace {

std::tm LocalTm(int64_t t) {
    std::time_t seconds = static_cast<std::time_t>(t / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

// Local date and clock time to ms; the hour may run past 24 (mktime carries).
int64_t LocalMs(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

std::string Format(int64_t t, const char *format) {
    std::tm tm = LocalTm(t);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

std::optional<Span> Cut(Span s, Span period) {
    s.from = std::max(s.from, period.from);
    s.to = std::min(s.to, period.to);
    if (s.to > s.from)
        return s;
    return std::nullopt;
}

} // namespace

std::optional<int64_t> ParseTime(const std::string &text, bool endOfDay) {
    bool dateOnly = false;
    auto t = store::ParseIsoTime(text, &dateOnly);
    if (t && dateOnly && endOfDay)
        return store::EndOfLocalDay(*t);
    return t;
}

std::vector<Span> HoursOf(Span period) {
    std::vector<Span> hours;
    auto floorHour = [](int64_t t) {
        std::tm tm = LocalTm(t);
        return t - (t % 1000) - (tm.tm_min * 60 + tm.tm_sec) * 1000;
    };
    for (int64_t start = floorHour(period.from); start < period.to;) {
        int64_t next = floorHour(start + 3600000);
        if (auto hour = Cut({start, next}, period))
            hours.push_back(*hour);
        start = next;
    }
    return hours;
}

std::vector<Date> DatesOf(Span period) {
    std::vector<Date> dates;
    std::tm first = LocalTm(period.from - 86400000);
    for (int i = 0;; ++i) {
        int y = first.tm_year + 1900, m = first.tm_mon + 1, d = first.tm_mday + i;
        Date date{LocalMs(y, m, d, 0), Cut({LocalMs(y, m, d, 6), LocalMs(y, m, d, 22)}, period),
                  Cut({LocalMs(y, m, d, 22), LocalMs(y, m, d, 30)}, period)};
        if (date.midnight >= period.to)
            break;
        if (date.day || date.night)
            dates.push_back(date);
    }
    return dates;
}

std::string DateText(int64_t t) {
    return Format(t, "%d.%m.%Y");
}
std::string ClockText(int64_t t) {
    return Format(t, "%H:%M");
}
std::string SecondsText(int64_t t) {
    return Format(t, "%H:%M:%S");
}
std::string DateClockText(int64_t t) {
    return Format(t, "%d.%m.%Y %H:%M");
}
std::string IsoDate(int64_t t) {
    return Format(t, "%Y-%m-%d");
}

std::string ShownDate(int64_t t) {
    // TRANSLATORS: a date for people (strftime).
    // xgettext:no-c-format
    return Format(t, _("%Y-%m-%d"));
}
std::string ShownDateClock(int64_t t) {
    // TRANSLATORS: a date and a time for people (strftime).
    // xgettext:no-c-format
    return Format(t, _("%Y-%m-%d %H:%M"));
}
std::string ShownDayMonth(int64_t t) {
    // TRANSLATORS: a short date on the plot's time axis (strftime).
    // xgettext:no-c-format
    return Format(t, _("%d %b"));
}

std::string OffsetText(int64_t t) {
    std::tm tm = LocalTm(t);
    long minutes = tm.tm_gmtoff / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", minutes < 0 ? '-' : '+',
                  std::labs(minutes) / 60, std::labs(minutes) % 60);
    return text;
}

int LocalHour(int64_t t) {
    return LocalTm(t).tm_hour;
}

} // namespace report
