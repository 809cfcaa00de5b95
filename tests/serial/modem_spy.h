// Records the modem-line requests comio makes. A pty has no modem lines
// (ENOTTY), so what was asked for can only be seen here.
#ifndef SCHALLWARTE_TESTS_SERIAL_MODEM_SPY_H
#define SCHALLWARTE_TESTS_SERIAL_MODEM_SPY_H

#include <vector>

struct ModemRequest {
    unsigned long request; // TIOCMBIS or TIOCMBIC
    int lines;             // TIOCM_DTR, TIOCM_RTS
    bool operator==(const ModemRequest &) const = default;
};

std::vector<ModemRequest> takeModemRequests();

#endif
