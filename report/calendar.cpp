#include "calendar.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <regex>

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

bool DateExists(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= days[month - 1] + (month == 2 && leap);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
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
    static const std::regex iso(R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)"
                                R"((Z|[+-]\d{2}(?::?\d{2})?)?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, iso))
        return std::nullopt;
    int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    if (!DateExists(year, month, day))
        return std::nullopt;
    if (!m[4].matched)
        return LocalMs(year, month, day + (endOfDay ? 1 : 0), 0);
    int hour = std::stoi(m[4]), minute = std::stoi(m[5]);
    int second = m[6].matched ? std::stoi(m[6]) : 0;
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (!m[7].matched)
        return LocalMs(year, month, day, hour, minute, second);
    std::string zone = m[7];
    int offsetMinutes = 0;
    if (zone != "Z") {
        int oh = std::stoi(zone.substr(1, 2));
        int om = zone.size() > 3 ? std::stoi(zone.substr(zone.size() - 2)) : 0;
        if (oh > 23 || om > 59)
            return std::nullopt;
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (oh * 60 + om);
    }
    int64_t utc = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return (utc - offsetMinutes * 60) * 1000;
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

std::string OffsetText(int64_t t) {
    std::tm tm = LocalTm(t);
    long minutes = tm.tm_gmtoff / 60;
    char text[40];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", minutes < 0 ? '-' : '+',
                  std::labs(minutes) / 60, std::labs(minutes) % 60);
    return text;
}

} // namespace report
