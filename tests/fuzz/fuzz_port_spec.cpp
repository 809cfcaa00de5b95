// Fuzzes comio::parseSpec: whatever it accepts must be a port specification
// the serial line can be set to, spelled the one way comio.h allows.
#include "comio_internal.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using comio::LineSpec;
using comio::Parity;

// The standard termios rates, as comio.h promises them.
constexpr unsigned kStandardRates[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

constexpr Parity kParities[] = {Parity::None, Parity::Even, Parity::Odd, Parity::Mark,
                                Parity::Space};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isStandardRate(unsigned rate) {
    return std::find(std::begin(kStandardRates), std::end(kStandardRates), rate) !=
           std::end(kStandardRates);
}

bool isKnownParity(Parity p) {
    return std::find(std::begin(kParities), std::end(kParities), p) != std::end(kParities);
}

char parityLetter(Parity p) {
    switch (p) {
    case Parity::None:
        return 'N';
    case Parity::Even:
        return 'E';
    case Parity::Odd:
        return 'O';
    case Parity::Mark:
        return 'M';
    case Parity::Space:
        return 'S';
    }
    return '?';
}

std::string canonical(const LineSpec &s) {
    const char *stop = !s.twoStopBits ? "1" : s.dataBits == 5 ? "1.5" : "2";
    return "COM" + std::to_string(s.port) + ":" + std::to_string(s.baud) + "," +
           parityLetter(s.parity) + "," + std::to_string(s.dataBits) + "," + stop;
}

bool same(const LineSpec &a, const LineSpec &b) {
    return a.port == b.port && a.baud == b.baud && a.parity == b.parity &&
           a.dataBits == b.dataBits && a.twoStopBits == b.twoStopBits;
}

// Leading zeros do not change a number, so "COM01" may stand for "COM1".
std::string withoutLeadingZeros(std::string_view text) {
    std::string out;
    bool leading = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!isDigit(c)) {
            leading = true;
            out += c;
            continue;
        }
        if (leading && c == '0' && i + 1 < text.size() && isDigit(text[i + 1]))
            continue;
        leading = false;
        out += c;
    }
    return out;
}

// What stands between "COM" and the colon (or the end).
std::string_view portField(std::string_view text) {
    if (text.substr(0, 3) != "COM")
        return {};
    text.remove_prefix(3);
    return text.substr(0, text.find(':'));
}

bool hasBlankLetterOrSign(std::string_view field) {
    return std::any_of(field.begin(), field.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '+' || c == '-' || (c >= 'a' && c <= 'z') ||
               (c >= 'A' && c <= 'Z');
    });
}

void checkFields(const LineSpec &s, std::string_view input) {
    require(s.port >= 1 && s.port <= comio::kMaxPort, "port within 1..kMaxPort", input);
    require(s.dataBits >= 5 && s.dataBits <= 8, "data bits within 5..8", input);
    require(isStandardRate(s.baud), "baud rate is a standard rate", input);
    require(isKnownParity(s.parity), "parity is one of N E O M S", input);
}

void checkRoundTrip(const LineSpec &s, std::string_view input) {
    const std::string again = canonical(s);
    const auto reparsed = comio::parseSpec(again);
    require(reparsed && same(*reparsed, s), "canonical spelling parses to the same fields", input);
    require(withoutLeadingZeros(input) == again,
            "accepted text is the canonical spelling, up to leading zeros", input);
}

// Spoiling an accepted spec in the ways comio.h forbids must get it refused.
void checkSpoiledRefused(std::string_view input) {
    const std::string text(input);
    const std::size_t colon = text.find(':');
    static constexpr std::string_view kIntruders[] = {" ", "\t", "+", "-", "A", "x"};
    for (std::size_t at = 3; at <= colon; ++at)
        for (auto bad : kIntruders) {
            std::string spoiled = text;
            spoiled.insert(at, bad);
            require(!comio::parseSpec(spoiled), "refuses a blank, letter or sign in the port",
                    spoiled);
        }
    static constexpr std::string_view kTails[] = {" ", ",", "x", ",1", "\n"};
    for (auto tail : kTails)
        require(!comio::parseSpec(text + std::string(tail)), "refuses trailing text",
                text + std::string(tail));
    require(!comio::parseSpec(" " + text), "refuses a leading blank", " " + text);
}

// The first bytes also pick one valid setting; that one must be accepted.
void checkValidAccepted(const uint8_t *data, std::size_t size) {
    if (size < 4)
        return;
    LineSpec s;
    s.port = 1 + data[0] % comio::kMaxPort;
    s.baud = kStandardRates[data[1] % std::size(kStandardRates)];
    s.parity = kParities[data[2] % std::size(kParities)];
    s.dataBits = 5 + data[3] % 4;
    s.twoStopBits = (data[3] & 4) != 0;
    const std::string text = canonical(s);
    const auto parsed = comio::parseSpec(text);
    require(parsed && same(*parsed, s), "a valid specification is accepted as written", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto parsed = comio::parseSpec(input);
    if (hasBlankLetterOrSign(portField(input)))
        require(!parsed, "refuses a blank, letter or sign in the port", input);
    if (parsed) {
        checkFields(*parsed, input);
        checkRoundTrip(*parsed, input);
        checkSpoiledRefused(input);
    }
    checkValidAccepted(data, size);
    return 0;
}
