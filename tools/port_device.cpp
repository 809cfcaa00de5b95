// Prints the device the program opens as port N, looked up as comio looks
// it up (the port directory's com<N>, else the N-th serial port), so that
// scripts need not repeat the lookup.
//
//   port_device N        the device, or nothing and exit status 1
//   port_device --dir    the port directory
//
// SCHALLWARTE_PORT_ROOTS=DEV:SYSTTY:CONSOLES looks in a fixture tree in
// place of /dev, /sys/class/tty and /proc/consoles (for tests).
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "comio_internal.h"

namespace {

comio::PortRoots RootsFromEnvironment() {
    comio::PortRoots roots;
    const char *given = std::getenv("SCHALLWARTE_PORT_ROOTS");
    if (!given || !*given)
        return roots;
    std::istringstream parts(given);
    std::getline(parts, roots.dev, ':');
    std::getline(parts, roots.sysTty, ':');
    std::getline(parts, roots.consoles, ':');
    return roots;
}

int Usage() {
    std::fputs("usage: port_device N | port_device --dir\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2)
        return Usage();
    const std::string arg = argv[1];
    if (arg == "--dir") {
        const std::string dir = comio::portDirectory();
        if (dir.empty())
            return 1;
        std::printf("%s\n", dir.c_str());
        return 0;
    }
    const auto port = comio::parseNumber(arg);
    if (!port || *port == 0 || *port > comio::kMaxPort)
        return Usage();
    const std::string device =
        comio::portPath(*port, comio::portDirectory(), RootsFromEnvironment());
    if (device.empty())
        return 1;
    std::printf("%s\n", device.c_str());
    return 0;
}
