// The port specification: "COM<n>:<baud>,<parity>,<data>,<stop>". Kept apart
// from the device code so it can be fuzzed on its own.
#include "comio_internal.h"

namespace comio {
namespace {

std::optional<Parity> parseParity(std::string_view text) {
    if (text == "N")
        return Parity::None;
    if (text == "E")
        return Parity::Even;
    if (text == "O")
        return Parity::Odd;
    if (text == "M")
        return Parity::Mark;
    if (text == "S")
        return Parity::Space;
    return std::nullopt;
}

std::vector<std::string_view> splitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

struct BaudRate {
    unsigned rate;
    speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

std::optional<unsigned> parseNumber(std::string_view text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    return value;
}

std::optional<speed_t> speedCode(unsigned rate) {
    for (const auto &b : kBaudRates)
        if (b.rate == rate)
            return b.code;
    return std::nullopt;
}

std::optional<LineSpec> parseSpec(std::string_view spec) {
    if (spec.substr(0, 3) != "COM")
        return std::nullopt;
    size_t colon = spec.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto port = parseNumber(spec.substr(3, colon - 3));
    auto fields = splitFields(spec.substr(colon + 1));
    if (!port || *port < 1 || *port > kMaxPort || fields.size() != 4)
        return std::nullopt;

    auto baud = parseNumber(fields[0]);
    auto parity = parseParity(fields[1]);
    auto data = parseNumber(fields[2].size() == 1 ? fields[2] : "");
    if (!baud || !speedCode(*baud) || !parity || !data || *data < 5 || *data > 8)
        return std::nullopt;

    // A UART gives 1.5 stop bits only with 5 data bits, 2 only with more.
    const std::string_view stop = fields[3];
    bool valid = stop == "1" || (stop == "1.5" && *data == 5) || (stop == "2" && *data > 5);
    if (!valid)
        return std::nullopt;
    return LineSpec{*port, *baud, *parity, *data, stop != "1"};
}

} // namespace comio
