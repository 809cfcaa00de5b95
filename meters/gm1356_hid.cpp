// The GM1356's transport: hidapi, nothing else. Not exercised by the tests
// (no HID device or virtual HID on the test machines); the decoder is.
#include "gm1356.h"
#include "messages.h"

#include <algorithm>
#include <cstdlib>
#include <hidapi.h>
#include <random>

namespace meters {

struct Gm1356Meter::Device {
    hid_device *handle = nullptr;
};

Gm1356Meter::Gm1356Meter() : random_(std::random_device{}()) {}

Gm1356Meter::~Gm1356Meter() {
    Close();
}

bool Gm1356Meter::Open(const std::string &port) {
    Close();
    const int wanted = std::atoi(port.c_str());
    line_ = "HID 64bd:74e3 #" + port;
    if (hid_init() != 0 || wanted < 1) {
        problem_ = messages::Format(_("%s not available (no HID access)"), line_.c_str());
        return false;
    }
    hid_device_info *all = hid_enumerate(Gm1356Decoder::kVendor, Gm1356Decoder::kProduct);
    int n = 0;
    std::string path;
    for (hid_device_info *d = all; d; d = d->next)
        if (++n == wanted) {
            path = d->path;
            break;
        }
    hid_free_enumeration(all);
    if (path.empty()) {
        problem_ = messages::Format(_("%s not available (no such meter attached)"), line_.c_str());
        return false;
    }
    hid_device *handle = hid_open_path(path.c_str());
    if (!handle) {
        problem_ = messages::Format(
            _("%s not available (busy or no permission: see the udev rules)"), line_.c_str());
        return false;
    }
    line_ += " (" + path + ")";
    device_ = new Device{handle};
    problem_.clear();
    return true;
}

void Gm1356Meter::Close() {
    if (!device_)
        return;
    hid_close(device_->handle);
    delete device_;
    device_ = nullptr;
}

Reading Gm1356Meter::Poll() {
    if (!device_)
        return {};
    random_ = random_ * 1664525u + 1013904223u;
    const auto request = Gm1356Decoder::Request(random_);
    unsigned char out[1 + Gm1356Decoder::kReportSize] = {0}; // report number 0 first
    std::copy(request.begin(), request.end(), out + 1);
    if (hid_write(device_->handle, out, sizeof out) < 0) {
        problem_ = messages::Format(_("%s: the meter has gone away"), line_.c_str());
        return {};
    }
    unsigned char in[Gm1356Decoder::kReportSize] = {};
    const int n = hid_read_timeout(device_->handle, in, sizeof in, kAnswerTimeoutMs);
    if (n < 0) {
        problem_ = messages::Format(_("%s: the meter has gone away"), line_.c_str());
        return {};
    }
    Reading reading = Gm1356Decoder::Report(in, size_t(n));
    problem_ = reading.level
                   ? ""
                   : messages::Format(_("%s: no answer from the gm1356 meter"), line_.c_str());
    return reading;
}

} // namespace meters
