#include "comio.h"
#include "comio_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace comio {
namespace {

// ---- port lookup ----------------------------------------------------------

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> consoleNames(const std::string &consolesFile) {
    std::vector<std::string> names;
    std::ifstream in(consolesFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        if (fields >> name)
            names.push_back(name);
    }
    return names;
}

// A ttyS entry exists for every possible UART slot; type 0 means none is fitted.
bool hasUart(const std::string &sysTty, const std::string &name) {
    std::ifstream in(sysTty + "/" + name + "/type");
    int type = 0;
    return (in >> type) && type != 0;
}

struct Candidate {
    int family; // ttyS, ttyUSB, ttyACM
    unsigned index;
    std::string name;
};

std::optional<Candidate> classify(const std::string &name) {
    static constexpr std::string_view kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (int family = 0; family < 3; ++family) {
        std::string_view prefix = kFamilies[family];
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (auto index = parseNumber(std::string_view(name).substr(prefix.size())))
            return Candidate{family, *index, name};
    }
    return std::nullopt;
}

std::vector<Candidate> ttyCandidates(const std::string &sysTty) {
    std::vector<Candidate> found;
    DIR *dir = opendir(sysTty.c_str());
    if (!dir)
        return found;
    while (dirent *entry = readdir(dir))
        if (auto c = classify(entry->d_name))
            found.push_back(*c);
    closedir(dir);
    return found;
}

// ---- the open port ---------------------------------------------------------

int gFd = -1;
int gFailure = COMIO_OK; // of the last OPENCOM
std::string gDevice;     // that OPENCOM's device

void closePort() {
    if (gFd < 0)
        return;
    // The exclusive flag outlives our close while the other end keeps the tty open.
    ioctl(gFd, TIOCNXCL);
    close(gFd); // drops the flock too
    gFd = -1;
}

tcflag_t dataBitsFlag(unsigned bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
    case Parity::Even:
        return PARENB;
    case Parity::Odd:
        return PARENB | PARODD;
    case Parity::Mark:
        return PARENB | CMSPAR | PARODD;
    case Parity::Space:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

bool configure(int fd, const LineSpec &line) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CLOCAL | CREAD | dataBitsFlag(line.dataBits) | parityFlags(line.parity);
    if (line.twoStopBits)
        tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    speed_t speed = *speedCode(line.baud);
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    if (tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // tcsetattr succeeds if any part was taken; make sure the rate was.
    termios check{};
    return tcgetattr(fd, &check) == 0 && cfgetospeed(&check) == speed;
}

// Unix98 pseudo-terminal slaves (/dev/pts/N) have majors 136..143.
bool isPtySlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// The flock keeps out every other user of comio and dies with us. TIOCEXCL
// also keeps out other programs; on a pty slave it would outlive a killed
// process while the simulator holds the master, and lock out our next start.
bool lockExclusive(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    return isPtySlave(fd) || ioctl(fd, TIOCEXCL) == 0;
}

// The fd stays non-blocking: every wait goes through poll() with a bound.
int openExclusive(const std::string &path, const LineSpec &line) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        gFailure = errno == EACCES || errno == EPERM ? COMIO_NO_PERMISSION
                   : errno == EBUSY                  ? COMIO_BUSY
                                                     : COMIO_NO_DEVICE;
        return -1;
    }
    gFailure = !isatty(fd)            ? COMIO_NOT_A_TERMINAL
               : !lockExclusive(fd)   ? COMIO_BUSY
               : !configure(fd, line) ? COMIO_NOT_SET_UP
                                      : COMIO_OK;
    if (gFailure != COMIO_OK) {
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

// Whether path is the device already open: the same node under any name, or
// another node of the same character device.
bool isOpenPort(const std::string &path) {
    struct stat held, wanted;
    if (gFd < 0 || fstat(gFd, &held) != 0 || stat(path.c_str(), &wanted) != 0)
        return false;
    if (S_ISCHR(held.st_mode) && S_ISCHR(wanted.st_mode) && held.st_rdev == wanted.st_rdev)
        return true;
    return held.st_dev == wanted.st_dev && held.st_ino == wanted.st_ino;
}

void setModemLine(int line, int16_t on) {
    if (gFd < 0)
        return;
    ioctl(gFd, on ? TIOCMBIS : TIOCMBIC, &line); // ENOTTY on a pty: nothing to switch
}

int msLeft(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

// One poll wait (restarted only after a signal, against the same deadline).
short waitFor(short events, std::chrono::milliseconds timeout = kReadTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd p{gFd, events, 0};
    for (;;) {
        int n = poll(&p, 1, msLeft(deadline));
        if (n > 0)
            return p.revents;
        if (n == 0 || errno != EINTR)
            return 0;
    }
}

} // namespace

std::vector<std::string> serialPorts(const PortRoots &roots) {
    auto consoles = consoleNames(roots.consoles);
    std::vector<Candidate> ports;
    for (auto &c : ttyCandidates(roots.sysTty)) {
        bool console = std::find(consoles.begin(), consoles.end(), c.name) != consoles.end();
        bool fitted = c.family != 0 || hasUart(roots.sysTty, c.name);
        if (!console && fitted && exists(roots.dev + "/" + c.name))
            ports.push_back(c);
    }
    std::sort(ports.begin(), ports.end(), [](const Candidate &a, const Candidate &b) {
        return a.family != b.family ? a.family < b.family : a.index < b.index;
    });
    std::vector<std::string> paths;
    for (auto &c : ports)
        paths.push_back(roots.dev + "/" + c.name);
    return paths;
}

std::string portDirectory() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/schallwarte/ports";
    const char *home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.config/schallwarte/ports";
    return {};
}

std::string portPath(unsigned port, const std::string &portDir, const PortRoots &roots) {
    if (port == 0)
        return {};
    if (!portDir.empty()) {
        std::string entry = portDir + "/com" + std::to_string(port);
        if (exists(entry))
            return entry;
    }
    auto ports = serialPorts(roots);
    return port <= ports.size() ? ports[port - 1] : std::string();
}

} // namespace comio

extern "C" {

int16_t OPENCOM(const char *spec) {
    comio::gDevice.clear();
    comio::gFailure = COMIO_BAD_SPEC;
    auto line = comio::parseSpec(spec ? spec : "");
    if (!line)
        return 0;
    comio::gFailure = COMIO_NO_DEVICE;
    std::string path = comio::portPath(line->port, comio::portDirectory(), comio::PortRoots{});
    if (path.empty())
        return 0;
    comio::gDevice = path;
    // The open port stays until the new one is open, unless it is the same
    // device: our own lock would refuse the second open.
    if (comio::isOpenPort(path))
        comio::closePort();
    int fd = comio::openExclusive(path, *line);
    if (fd < 0)
        return 0;
    comio::closePort();
    comio::gFd = fd;
    return 1;
}

int16_t OPENCOMFAILURE(void) {
    return int16_t(comio::gFailure);
}

const char *OPENCOMDEVICE(void) {
    return comio::gDevice.c_str();
}

void CLOSECOM(void) {
    comio::closePort();
}

void DTR(int16_t on) {
    comio::setModemLine(TIOCM_DTR, on);
}

void RTS(int16_t on) {
    comio::setModemLine(TIOCM_RTS, on);
}

int16_t TIMEINIT(void) {
    return 0;
}

void SENDBYTE(int16_t value) {
    if (comio::gFd < 0)
        return;
    tcflush(comio::gFd, TCIFLUSH);
    unsigned char byte = static_cast<unsigned char>(value & 0xff);
    if (write(comio::gFd, &byte, 1) == 1 || errno != EAGAIN)
        return;
    if (comio::waitFor(POLLOUT) & POLLOUT)
        (void)!write(comio::gFd, &byte, 1);
}

int16_t READBYTE(void) {
    if (comio::gFd < 0)
        return -1;
    // POLLHUP/POLLERR without POLLIN: the device is gone, say so at once.
    if (!(comio::waitFor(POLLIN) & POLLIN))
        return -1;
    unsigned char byte = 0;
    return read(comio::gFd, &byte, 1) == 1 ? byte : -1;
}

int32_t SENDBYTES(const uint8_t *bytes, int32_t count) {
    if (comio::gFd < 0 || !bytes || count <= 0)
        return 0;
    tcflush(comio::gFd, TCIFLUSH);
    int32_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(comio::gFd, bytes + sent, size_t(count - sent));
        if (n > 0) {
            sent += int32_t(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        if (!(comio::waitFor(POLLOUT) & POLLOUT))
            break;
    }
    return sent;
}

int32_t READBYTES(uint8_t *buffer, int32_t size, int32_t timeoutMs) {
    if (comio::gFd < 0)
        return -1;
    if (!buffer || size <= 0)
        return 0;
    const auto wait = std::chrono::milliseconds(std::clamp(timeoutMs, 0, 1000));
    const short events = comio::waitFor(POLLIN, wait);
    if (!(events & POLLIN))
        return (events & (POLLHUP | POLLERR | POLLNVAL)) ? -1 : 0;
    const ssize_t n = read(comio::gFd, buffer, size_t(size));
    if (n > 0)
        return int32_t(n);
    if (n == 0 || (errno != EAGAIN && errno != EINTR))
        return -1; // readable but nothing: the other end is gone
    return 0;
}

} // extern "C"
