#include "termios_spy.h"

#include <dlfcn.h>

namespace {
std::optional<termios> gLast;
}

// Takes precedence over libc's for libcomio; forwards to the real one.
extern "C" int tcsetattr(int fd, int action, const struct termios *t) {
    using Real = int (*)(int, int, const struct termios *);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    gLast = *t;
    return real(fd, action, t);
}

std::optional<termios> lastTcsetattr() {
    return gLast;
}

LineFlags lineFlags(const termios &t) {
    LineFlags f;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        f.data = "5";
        break;
    case CS6:
        f.data = "6";
        break;
    case CS7:
        f.data = "7";
        break;
    default:
        f.data = "8";
    }
    bool odd = t.c_cflag & PARODD;
    if (!(t.c_cflag & PARENB))
        f.parity = "N";
    else if (t.c_cflag & CMSPAR)
        f.parity = odd ? "M" : "S";
    else
        f.parity = odd ? "O" : "E";
    f.stop = !(t.c_cflag & CSTOPB) ? "1" : f.data == "5" ? "1.5" : "2";
    return f;
}
