// Inner parts of comio that its tests reach directly. Not for the program.
#ifndef SCHALLWARTE_COMIO_INTERNAL_H
#define SCHALLWARTE_COMIO_INTERNAL_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <vector>

namespace comio {

// Why 50 ms: see READBYTE in comio.h.
inline constexpr std::chrono::milliseconds kReadTimeout{50};

inline constexpr unsigned kMaxPort = 255;

enum class Parity { None, Even, Odd, Mark, Space };

struct LineSpec {
    unsigned port = 0;
    unsigned baud = 0;
    Parity parity = Parity::None;
    unsigned dataBits = 8;
    bool twoStopBits = false; // 1.5 with 5 data bits, 2 otherwise
};

std::optional<LineSpec> parseSpec(std::string_view spec);

// Decimal digits only, no sign, no blanks; nullopt on anything else or on
// more than nine digits.
std::optional<unsigned> parseNumber(std::string_view text);

// The termios code of a standard baud rate; nullopt for any other rate.
std::optional<speed_t> speedCode(unsigned rate);

// Where the machine's serial ports are looked up; tests pass a fixture tree.
struct PortRoots {
    std::string dev = "/dev";
    std::string sysTty = "/sys/class/tty";
    std::string consoles = "/proc/consoles";
};

// Device paths of the machine's serial ports in COM order (COM1 first).
std::vector<std::string> serialPorts(const PortRoots &roots);

// $XDG_CONFIG_HOME/schallwarte/ports or ~/.config/schallwarte/ports; empty if
// neither variable gives a directory.
std::string portDirectory();

// The device for COM<port>: the port directory's entry com<port> if present,
// else the port-th serial port; empty if there is none.
std::string portPath(unsigned port, const std::string &portDir, const PortRoots &roots);

} // namespace comio

#endif
