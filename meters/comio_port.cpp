#include "comio_port.h"

#include <algorithm>

#include "comio.h"

namespace meters {

bool ComioPort::Open(const std::string &port) {
    line_ = "COM" + port + ":" + settings_;
    open_ = OPENCOM(line_.c_str()) == 1;
    return open_;
}

void ComioPort::Close() {
    if (open_)
        CLOSECOM();
    open_ = false;
}

bool ComioPort::Send(const uint8_t *bytes, size_t count) {
    if (!open_)
        return false;
    return SENDBYTES(bytes, int32_t(count)) == int32_t(count);
}

int ComioPort::Read(uint8_t *buffer, size_t size, std::chrono::milliseconds wait) {
    if (!open_)
        return -1;
    return READBYTES(buffer, int32_t(std::min<size_t>(size, 1 << 16)), int32_t(wait.count()));
}

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

} // namespace meters
