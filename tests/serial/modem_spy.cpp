#include "modem_spy.h"

#include <cstdarg>
#include <dlfcn.h>
#include <sys/ioctl.h>

namespace {
std::vector<ModemRequest> gRequests;
}

// Takes precedence over libc's for libcomio; forwards to the real one.
extern "C" int ioctl(int fd, unsigned long request, ...) {
    using Real = int (*)(int, unsigned long, void *);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    if ((request == TIOCMBIS || request == TIOCMBIC) && argument)
        gRequests.push_back({request, *static_cast<const int *>(argument)});
    return real(fd, request, argument);
}

std::vector<ModemRequest> takeModemRequests() {
    auto taken = gRequests;
    gRequests.clear();
    return taken;
}
