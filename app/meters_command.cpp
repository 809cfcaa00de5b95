// schallwarte meters [--probe N]: the serial ports as COM numbers with what
// is behind them, and which family answers on one of them. No display.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <hidapi.h>

#include "comio_internal.h"
#include "commands.h"
#include "dt885x.h"
#include "gm1356.h"
#include "messages.h"
#include "nsrt.h"
#include "pce322a.h"
#include "sl814.h"

namespace {

using messages::Format;
namespace fs = std::filesystem;

std::string FirstLine(const fs::path &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device a tty hangs off: the first directory above it with an idVendor.
struct Usb {
    std::string vendor, product, name;
};
Usb UsbOf(const std::string &device) {
    std::error_code error;
    const fs::path real = fs::canonical(device, error);
    if (error)
        return {};
    fs::path at = fs::canonical(fs::path("/sys/class/tty") / real.filename() / "device", error);
    for (; !error && at.has_relative_path() && at != at.root_path(); at = at.parent_path())
        if (fs::exists(at / "idVendor"))
            return {FirstLine(at / "idVendor"), FirstLine(at / "idProduct"),
                    FirstLine(at / "product")};
    return {};
}

// The bridges these families ship with; a guess, which --probe settles.
std::string LikelyFamily(const Usb &usb, const std::string &device) {
    if (usb.name.find("NSRT") != std::string::npos)
        return "nsrt";
    if (usb.vendor == "10c4" && usb.product == "ea60")
        return "dt885x (CP2102 bridge; also pce322a)";
    if (usb.vendor == "067b" && usb.product == "2303")
        return "sl814 (PL2303 cable)";
    if (device.find("ttyACM") != std::string::npos)
        return "nsrt (USB CDC)";
    return _("unknown");
}

int List() {
    const std::string dir = comio::portDirectory();
    const auto machine = comio::serialPorts(comio::PortRoots{});
    unsigned last = unsigned(machine.size());
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename();
        if (name.rfind("com", 0) == 0)
            if (auto n = comio::parseNumber(std::string_view(name).substr(3)))
                if (*n <= comio::kMaxPort && *n > last)
                    last = *n;
    }
    int shown = 0;
    for (unsigned n = 1; n <= last; ++n) {
        const std::string path = comio::portPath(n, dir, comio::PortRoots{});
        if (path.empty())
            continue;
        const Usb usb = UsbOf(path);
        std::cout << "COM" << n << "  " << path;
        if (!usb.vendor.empty())
            std::cout << "  USB " << usb.vendor << ":" << usb.product
                      << (usb.name.empty() ? "" : " " + usb.name);
        std::cout << Format(_("  likely: %s"), LikelyFamily(usb, path).c_str()) << "\n";
        ++shown;
    }
    if (hid_init() == 0) {
        hid_device_info *all =
            hid_enumerate(meters::Gm1356Decoder::kVendor, meters::Gm1356Decoder::kProduct);
        int n = 0;
        for (hid_device_info *d = all; d; d = d->next)
            std::cout << "HID" << ++n << "  " << d->path << "  USB 64bd:74e3"
                      << Format(_("  likely: %s"), "gm1356") << "\n";
        shown += n;
        hid_free_enumeration(all);
        hid_exit();
    }
    if (shown == 0)
        std::cout << _("no serial ports and no HID meters found\n");
    return 0;
}

// Each serial family on the port for at most a second; which gave a level.
int Probe(const std::string &port) {
    std::vector<std::unique_ptr<Meter>> families;
    families.push_back(std::make_unique<meters::Dt885xMeter>());
    families.push_back(std::make_unique<meters::Pce322aMeter>());
    families.push_back(std::make_unique<meters::Sl814Meter>());
    families.push_back(std::make_unique<meters::NsrtMeter>());
    int answered = 0;
    for (auto &meter : families) {
        if (!meter->Open(port)) {
            std::cout << meter->Kind() << ": " << meter->Problem() << "\n";
            continue;
        }
        std::optional<Reading> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
        while (!got && std::chrono::steady_clock::now() < until) {
            Reading r = meter->Poll();
            if (r.level)
                got = r;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string problem = meter->Problem();
        meter->Close();
        if (got) {
            ++answered;
            char level[32];
            std::snprintf(level, sizeof level, "%.1f", *got->level);
            // TRANSLATORS: the family, the port's line, the level, its flags, the family again
            std::cout << Format(_("%s: answered on %s: %s dB %s  ([meter] source = %s)\n"),
                                meter->Kind().c_str(), meter->Line().c_str(), level,
                                FlagsText(*got).c_str(), meter->Kind().c_str());
        } else {
            std::cout << Format(_("%s: no answer (%s)\n"), meter->Kind().c_str(), problem.c_str());
        }
    }
    if (answered == 0)
        std::cout << Format(_("no family answered on COM%s\n"), port.c_str());
    return answered > 0 ? 0 : 1;
}

} // namespace

int MetersCommand(int argc, char **argv) {
    if (argc == 0)
        return List();
    if (argc == 2 && std::string(argv[0]) == "--probe") {
        const auto n = comio::parseNumber(argv[1]);
        if (n && *n >= 1 && *n <= comio::kMaxPort)
            return Probe(argv[1]);
    }
    std::cerr << _("usage: schallwarte meters [--probe N]   (N: a port number from 1 to 255)\n");
    return 2;
}
