// Local date and clock time (TZ) to ms since the epoch, for the report's tests.
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t Local(int y, int m, int d, int hour, int minute = 0, int second = 0,
                     int isdst = -1) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = isdst;
    return int64_t(std::mktime(&tm)) * 1000;
}
