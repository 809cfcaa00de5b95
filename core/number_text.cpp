#include <charconv>
#include <cmath>

#include "monitor.h"

std::string NumberText(double value) {
    // Shortest round-trip form: no trailing zeros, '.' whatever the locale.
    char digits[64];
    auto [end, error] =
        std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::fixed);
    std::string text(digits, error == std::errc() ? end : digits);
    return (value < 0 ? "-" : " ") + text;
}
