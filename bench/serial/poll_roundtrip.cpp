// Round trip of one meter poll (SENDBYTE(48) + READBYTE) through comio against
// the meter simulator, next to a bare pty transfer of one byte.
//   poll_roundtrip [N]   (default 2000)
#include "comio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
constexpr int kWarmUp = 50;

struct Stats {
    double median, p99;
};

Stats measure(int n, const std::function<bool()> &once) {
    for (int i = 0; i < kWarmUp; ++i)
        once();
    std::vector<double> us;
    us.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto start = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "round trip %d failed\n", i);
            std::exit(1);
        }
        us.push_back(Micros(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Starts the simulator and waits for its "ready" line; returns its pid.
pid_t startSimulator(const std::string &portDir) {
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string dir = portDir;
    const char *argv[] = {"python3", METER_SIM,    "--port-dir", dir.c_str(), "--port",
                          "1",       "--constant", "100",        nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (rc == 0 && poll(&p, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    return line.starts_with("ready ") ? pid : -1;
}

bool ptyTransfer(int from, int to) {
    unsigned char byte = 48;
    if (write(from, &byte, 1) != 1)
        return false;
    pollfd p{to, POLLIN, 0};
    return poll(&p, 1, 1000) == 1 && read(to, &byte, 1) == 1;
}

void print(const char *what, Stats s) {
    std::printf("%-36s median %8.1f us   p99 %8.1f us\n", what, s.median, s.p99);
}

} // namespace

int main(int argc, char **argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (n < 1)
        return 2;

    char tmpl[] = "/tmp/poll-roundtrip-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::filesystem::path config = tmpl;
    setenv("XDG_CONFIG_HOME", tmpl, 1);
    pid_t sim = startSimulator((config / "schallwarte" / "ports").string());
    if (sim < 0 || OPENCOM("COM1:19200,N,8,1") == 0) {
        std::fprintf(stderr, "could not reach the meter simulator\n");
        return 1;
    }
    Stats poll = measure(n, [] {
        SENDBYTE(48);
        return READBYTE() == 100;
    });
    CLOSECOM();
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    std::filesystem::remove_all(config);

    int master, slave;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0)
        return 1;
    Stats oneWay = measure(n, [&] { return ptyTransfer(master, slave); });
    raw.c_lflag |= ECHO; // the pty's line discipline sends each byte straight back
    tcsetattr(slave, TCSANOW, &raw);
    Stats echo = measure(n, [&] { return ptyTransfer(master, master); });

    std::printf("N = %d\n", n);
    print("poll via comio + simulator", poll);
    print("pty one byte, master to slave", oneWay);
    print("pty echo by line discipline", echo);
    std::printf("ratio poll / pty one byte: median %.1f, p99 %.1f\n", poll.median / oneWay.median,
                poll.p99 / oneWay.p99);
    std::printf("ratio poll / pty echo:     median %.1f, p99 %.1f\n", poll.median / echo.median,
                poll.p99 / echo.p99);
    return 0;
}
