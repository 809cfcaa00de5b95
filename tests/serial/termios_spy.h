// Records what comio asks of the line driver. A pty keeps the baud rate and
// stop bits but forces 8 data bits without parity, so those two can only be
// seen here.
#ifndef SCHALLWARTE_TESTS_SERIAL_TERMIOS_SPY_H
#define SCHALLWARTE_TESTS_SERIAL_TERMIOS_SPY_H

#include <optional>
#include <string>

#include <termios.h>

std::optional<termios> lastTcsetattr();

struct LineFlags {
    std::string parity; // N E O M S
    std::string data;
    std::string stop; // "1", or "1.5"/"2" as a UART reads CSTOPB
};
LineFlags lineFlags(const termios &t);

#endif
