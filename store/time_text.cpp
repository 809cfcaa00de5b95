#include "time_text.h"

#include <cstdio>
#include <ctime>
#include <regex>

namespace store {
namespace {

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool ValidDate(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= kDays[m - 1] + (m == 2 && leap);
}

} // namespace

std::string IsoLocalTime(int64_t ms) {
    const time_t seconds = static_cast<time_t>(FloorDiv(ms, 1000));
    const int millis = static_cast<int>(ms - FloorDiv(ms, 1000) * 1000);
    struct tm local = {};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff / 60;
    const long absolute = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+', absolute / 60,
                  absolute % 60);
    return text;
}

std::optional<int64_t> ParseIsoTime(const std::string &text, bool *dateOnly) {
    static const std::regex kForm(R"((\d{4})-(\d{2})-(\d{2}))"
                                  R"((?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
                                  R"((Z|[+-]\d{2}(?::?\d{2})?)?)");
    std::smatch part;
    if (!std::regex_match(text, part, kForm))
        return std::nullopt;
    const int year = std::stoi(part[1]), month = std::stoi(part[2]), day = std::stoi(part[3]);
    const int hour = part[4].matched ? std::stoi(part[4]) : 0;
    const int minute = part[5].matched ? std::stoi(part[5]) : 0;
    const int second = part[6].matched ? std::stoi(part[6]) : 0;
    int millis = 0;
    if (part[7].matched)
        millis = std::stoi((part[7].str() + "00").substr(0, 3));
    if (!ValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (dateOnly)
        *dateOnly = !part[4].matched;
    if (part[8].matched) {
        int64_t offsetMinutes = 0;
        const std::string zone = part[8];
        if (zone != "Z") {
            const int hours = std::stoi(zone.substr(1, 2));
            const std::string rest = zone.size() > 3 ? zone.substr(zone.size() - 2) : "00";
            const int minutes = std::stoi(rest);
            if (hours > 23 || minutes > 59)
                return std::nullopt;
            offsetMinutes = (hours * 60 + minutes) * (zone[0] == '-' ? -1 : 1);
        }
        const int64_t days = DaysFromCivil(year, month, day);
        const int64_t seconds =
            days * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
        return seconds * 1000 + millis;
    }
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    if (seconds == static_cast<time_t>(-1) && !(year == 1969 && month == 12 && day == 31))
        return std::nullopt;
    return static_cast<int64_t>(seconds) * 1000 + millis;
}

int64_t EndOfLocalDay(int64_t ms) {
    const time_t seconds = static_cast<time_t>(FloorDiv(ms, 1000));
    struct tm local = {};
    localtime_r(&seconds, &local);
    local.tm_mday += 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local)) * 1000;
}

} // namespace store
