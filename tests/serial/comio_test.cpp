// comio against the meter simulator on a pseudo-terminal.
#include "comio.h"
#include "comio_internal.h"
#include "modem_spy.h"
#include "process.h"
#include "termios_spy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include <sys/ioctl.h>
#include <sys/resource.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kSpec = "COM1:19200,N,8,1";
constexpr auto kMargin = 200ms; // for a loaded machine; the bounds below are behaviour
constexpr auto kAtOnce = comio::kReadTimeout / 2;

std::chrono::microseconds elapsedSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

int16_t poll() {
    SENDBYTE(48);
    return READBYTE();
}

struct Timed {
    int16_t value;
    std::chrono::microseconds took;
};

Timed timedRead() {
    auto start = Clock::now();
    int16_t value = READBYTE();
    return {value, elapsedSince(start)};
}

std::chrono::microseconds threadCpu() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    auto us = [](timeval t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return us(use.ru_utime) + us(use.ru_stime);
}

class ScopedEnv {
  public:
    ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
        if (const char *old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }

  private:
    void set(const std::optional<std::string> &value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char *name_;
    std::optional<std::string> old_;
};

// Each test gets its own XDG_CONFIG_HOME, so COM<n> is whatever it links there.
class Comio : public ::testing::Test {
  protected:
    Comio() : xdg_("XDG_CONFIG_HOME", config_.path.string()) {}
    ~Comio() override { CLOSECOM(); }

    fs::path portDir() const { return config_.path / "schallwarte" / "ports"; }
    std::unique_ptr<MeterSim> sim(int port, std::vector<std::string> args) {
        auto s = std::make_unique<MeterSim>(portDir(), port, std::move(args));
        EXPECT_TRUE(s->ready()) << "meter simulator did not start";
        return s;
    }
    void linkPort(int port, const fs::path &target) {
        fs::create_directories(portDir());
        fs::create_symlink(target, portDir() / ("com" + std::to_string(port)));
    }

    TempDir config_;
    ScopedEnv xdg_;
};

TEST_F(Comio, PollReturnsTheMetersReading) {
    auto meter = sim(1, {"--script", "0:1,255:1,100:1,214:1,50:1"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    for (int16_t expected : {0, 255, 100, 214, 50})
        EXPECT_EQ(poll(), expected);

    // One request byte per poll, and only the low 8 bits of the argument.
    SENDBYTE(256 + 48);
    EXPECT_EQ(READBYTE(), 50);
    std::ifstream log(meter->logFile);
    int requests = 0;
    for (std::string line; std::getline(log, line); ++requests)
        EXPECT_EQ(jsonValue(line, "byte"), "48") << line;
    EXPECT_EQ(requests, 6);
}

TEST_F(Comio, StaleByteDoesNotShiftTheNextReading) {
    // 10/99: the meter sends a second byte that is still waiting at the next request.
    auto meter = sim(1, {"--script", "10/99:1,20:1,30/77:1,40:1"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    for (int16_t expected : {10, 20, 30, 40})
        EXPECT_EQ(poll(), expected);
}

struct TimingCase {
    const char *name;
    std::vector<std::string> meter;
    int16_t reading;
    std::chrono::milliseconds atLeast;
};

TEST_F(Comio, ReadbyteWaitsForTheMeterUpToItsTimeout) {
    const TimingCase cases[] = {
        {"prompt answer", {"--constant", "42"}, 42, 0ms},
        {"slow meter", {"--constant", "43", "--delay", "15"}, 43, 10ms},
        {"silent meter", {"--silent"}, -1, comio::kReadTimeout - 1ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto meter = sim(1, c.meter);
        ASSERT_NE(OPENCOM(kSpec), 0);
        SENDBYTE(48);
        auto [value, took] = timedRead();
        EXPECT_EQ(value, c.reading);
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, comio::kReadTimeout + kMargin);
        CLOSECOM();
    }
}

TEST_F(Comio, VanishedMeterGivesMinusOneAtOnceWithoutSpinning) {
    auto meter = sim(1, {"--constant", "5"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    ASSERT_EQ(poll(), 5);
    meter->kill();

    SENDBYTE(48);
    auto first = timedRead();
    EXPECT_EQ(first.value, -1);
    EXPECT_LT(first.took, kAtOnce);

    // Spinning until the timeout would cost about 50 x 50 ms of CPU here.
    constexpr int kCalls = 50;
    auto cpuBefore = threadCpu();
    std::chrono::microseconds slowest{0};
    for (int i = 0; i < kCalls; ++i) {
        SENDBYTE(48);
        auto r = timedRead();
        EXPECT_EQ(r.value, -1);
        slowest = std::max(slowest, r.took);
    }
    EXPECT_LT(threadCpu() - cpuBefore, kCalls * comio::kReadTimeout / 20);
    EXPECT_LT(slowest, kAtOnce);
}

TEST_F(Comio, BadSpecificationOpensNothing) {
    auto meter = sim(1, {"--constant", "7"}); // what a lax parser would open
    const char *bad[] = {
        "",
        "COM",
        "COM1",
        "COM:19200,N,8,1",
        "COMx:19200,N,8,1",
        "COM 1:19200,N,8,1",
        "COM1 :19200,N,8,1",
        " COM1:19200,N,8,1",
        "com1:19200,N,8,1",
        "COM+1:19200,N,8,1",
        "COM-1:19200,N,8,1",
        "COM1x:19200,N,8,1",
        "COM1:19200,N,8",
        "COM1:19200,N,8,1,",
        "COM1:19200,N,8,1 ",
        "COM1: 19200,N,8,1",
        "COM1:19200,,8,1",
        "COM1:19200,Q,8,1",
        "COM1:19200,n,8,1",
        "COM1:19200,N,9,1",
        "COM1:19200,N,4,1",
        "COM1:19200,N,08,1",
        "COM1:19200,N,8,3",
        "COM1:19200,N,8,0",
        "COM1:19200,N,8,1.5", // 1.5 stop bits only with 5 data bits
        "COM1:19200,N,5,2",   // and 2 only with more
        "COM1:12345,N,8,1",
        "COM1:0,N,8,1",
        "COM1:,N,8,1",
        "COM1:4294967296,N,8,1",
        "COM0:19200,N,8,1",
        "COM256:19200,N,8,1",
        "COM99999999999:19200,N,8,1",
        "COM4294967297:19200,N,8,1",
        "COM1;rm -rf /:19200,N,8,1",
        "COM../../etc/passwd:19200,N,8,1",
        "COM1/../com1:19200,N,8,1",
    };
    int fds = openFdCount();
    for (const char *spec : bad) {
        SCOPED_TRACE(spec);
        EXPECT_EQ(OPENCOM(spec), 0);
        EXPECT_EQ(openFdCount(), fds);
        EXPECT_LT(timedRead().took, kAtOnce); // no port open
    }
    EXPECT_EQ(OPENCOM(nullptr), 0);
    EXPECT_EQ(readFile(meter->logFile), "");
}

struct ReopenCase {
    const char *name;
    const char *spec; // handed to OPENCOM while COM1 (the meter answering 11) is open
    int16_t result;
    int16_t reading; // a poll afterwards: 11 from COM1's meter, 22 from COM2's
    bool com1Free;   // whether another process can take COM1 afterwards
};

// The open port stays open until another one is; the same device, under any
// name, is opened again.
TEST_F(Comio, OpeningWhileAPortIsOpen) {
    const ReopenCase cases[] = {
        {"same port", kSpec, 1, 11, false},
        {"same device through another link", "COM3:19200,N,8,1", 1, 11, false},
        {"same device through a link to its link", "COM4:19200,N,8,1", 1, 11, false},
        {"another device", "COM2:19200,N,8,1", 1, 22, true},
        {"another device, busy elsewhere", "COM2:19200,N,8,1", 0, 11, false},
        {"missing port", "COM255:19200,N,8,1", 0, 11, false},
        {"dangling link", "COM5:19200,N,8,1", 0, 11, false},
        {"not a terminal", "COM6:19200,N,8,1", 0, 11, false},
        {"bad specification", "COM1:19200,N,8", 0, 11, false},
    };
    auto one = sim(1, {"--constant", "11"});
    auto two = sim(2, {"--constant", "22"});
    linkPort(3, one->pty);
    linkPort(4, portDir() / "com1");
    linkPort(5, config_.path / "nothing-here");
    linkPort(6, "/dev/null");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Holder> elsewhere;
        if (std::string_view(c.name).ends_with("busy elsewhere")) {
            elsewhere.emplace("COM2:19200,N,8,1");
            ASSERT_EQ(elsewhere->result(), 1);
        }
        ASSERT_NE(OPENCOM(kSpec), 0);
        ASSERT_EQ(poll(), 11);
        int fds = openFdCount();

        EXPECT_EQ(OPENCOM(c.spec), c.result);
        EXPECT_EQ(poll(), c.reading);
        EXPECT_EQ(openFdCount(), fds) << "one port open, no more";
        EXPECT_EQ(Holder(kSpec).result(), c.com1Free ? 1 : 0);
        CLOSECOM();
    }
}

// A new simulator stands in for a replugged meter behind the same link.
TEST_F(Comio, OpeningAgainReachesAMeterThatCameBack) {
    auto meter = sim(1, {"--constant", "11"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    ASSERT_EQ(poll(), 11);
    meter->kill();
    auto back = sim(1, {"--constant", "33"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    EXPECT_EQ(poll(), 33);
}

struct LineCase {
    const char *spec;
    const char *baud, *parity, *data, *stop;
};

// The simulator sees what the pty keeps (rate, stop bits, raw mode); parity and
// data bits, which a pty drops, are checked in the request to the driver.
TEST_F(Comio, SettingsReachTheLine) {
    const LineCase cases[] = {
        {"COM1:19200,N,8,1", "19200", "N", "8", "1"},
        {"COM1:9600,N,8,1", "9600", "N", "8", "1"},
        {"COM1:19200,E,8,1", "19200", "E", "8", "1"},
        {"COM1:19200,O,7,1", "19200", "O", "7", "1"},
        {"COM1:19200,M,8,1", "19200", "M", "8", "1"},
        {"COM1:19200,S,7,2", "19200", "S", "7", "2"},
        {"COM1:115200,N,8,2", "115200", "N", "8", "2"},
        {"COM1:1200,E,5,1.5", "1200", "E", "5", "1.5"},
        {"COM1:300,N,6,1", "300", "N", "6", "1"},
    };
    auto meter = sim(1, {"--constant", "3"});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        ASSERT_NE(OPENCOM(c.spec), 0);
        ASSERT_EQ(poll(), 3); // the simulator reads the settings before it answers
        std::string seen = readFile(meter->settingsFile);
        EXPECT_EQ(jsonValue(seen, "baud"), c.baud) << seen;
        EXPECT_EQ(jsonValue(seen, "stop"), std::string(c.stop) == "1" ? "1" : "2") << seen;
        EXPECT_EQ(jsonValue(seen, "raw"), "true") << seen;

        auto asked = lastTcsetattr();
        ASSERT_TRUE(asked);
        LineFlags f = lineFlags(*asked);
        EXPECT_EQ(f.parity, c.parity);
        EXPECT_EQ(f.data, c.data);
        EXPECT_EQ(f.stop, c.stop);
        EXPECT_TRUE(asked->c_cflag & CLOCAL);
        EXPECT_TRUE(asked->c_cflag & CREAD);
        EXPECT_FALSE(asked->c_cflag & CRTSCTS);
    }
}

TEST_F(Comio, EachPortNumberUsesItsOwnEntry) {
    auto one = sim(1, {"--constant", "11"});
    auto two = sim(2, {"--constant", "22"});
    ASSERT_NE(OPENCOM("COM2:19200,N,8,1"), 0);
    EXPECT_EQ(poll(), 22);
    ASSERT_NE(OPENCOM("COM001:19200,N,8,1"), 0);
    EXPECT_EQ(poll(), 11);
}

struct DirCase {
    const char *name;
    std::optional<std::string> xdg; // relative to the scratch dir; nullopt: unset
    const char *portDir;            // relative to the scratch dir
};

TEST(ComioPortDirectory, FollowsXdgConfigHomeElseHome) {
    const DirCase cases[] = {
        {"XDG_CONFIG_HOME", "xdg", "xdg/schallwarte/ports"},
        {"default under HOME", std::nullopt, "home/.config/schallwarte/ports"},
        {"empty XDG_CONFIG_HOME", "", "home/.config/schallwarte/ports"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        ScopedEnv home("HOME", (scratch.path / "home").string());
        std::optional<std::string> xdg;
        if (c.xdg)
            xdg = c.xdg->empty() ? "" : (scratch.path / *c.xdg).string();
        ScopedEnv xdgEnv("XDG_CONFIG_HOME", xdg);
        MeterSim meter(scratch.path / c.portDir, 3, {"--constant", "33"});
        ASSERT_TRUE(meter.ready());
        ASSERT_NE(OPENCOM("COM3:19200,N,8,1"), 0);
        EXPECT_EQ(poll(), 33);
        CLOSECOM();
    }
}

TEST_F(Comio, PortOpenInAnotherProcessIsBusy) {
    auto meter = sim(1, {"--constant", "12"});
    {
        Holder other(kSpec);
        ASSERT_EQ(other.result(), 1);
        EXPECT_EQ(OPENCOM(kSpec), 0);
    }
    ASSERT_NE(OPENCOM(kSpec), 0); // free again once the other one has gone
    EXPECT_EQ(poll(), 12);
    EXPECT_EQ(Holder(kSpec).result(), 0);
}

// As an ordinary user: root would be let past a mark the killed one left.
TEST_F(Comio, KilledHolderLeavesThePortFree) {
    auto meter = sim(1, {"--constant", "16"});
    auto user = asOrdinaryUser(meter->pty, config_.path);
    {
        Holder killed(kSpec, user);
        ASSERT_EQ(killed.result(), 1);
        killed.kill();
    }
    Holder next(kSpec, user);
    EXPECT_EQ(next.result(), 1) << "the killed process still locks the port";
    EXPECT_EQ(OPENCOM(kSpec), 0) << "and that one holds it against a second copy";
}

TEST_F(Comio, ClosecomReleasesThePort) {
    auto meter = sim(1, {"--constant", "13"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    CLOSECOM();
    SENDBYTE(48);
    EXPECT_LT(timedRead().took, kAtOnce);
    EXPECT_EQ(readFile(meter->logFile), "") << "sent after CLOSECOM";
    EXPECT_EQ(Holder(kSpec).result(), 1);
}

TEST_F(Comio, ModemLinesOnAPtyAreHarmless) {
    auto meter = sim(1, {"--constant", "14"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    DTR(1);
    RTS(1);
    TIMEINIT();
    EXPECT_EQ(poll(), 14);
    DTR(0);
    RTS(0);
    EXPECT_EQ(poll(), 14);
}

TEST_F(Comio, ModemLinesAskTheDriverForTheRightLine) {
    const struct {
        const char *name;
        void (*routine)(int16_t);
        int16_t on;
        ModemRequest asked;
    } rows[] = {
        {"DTR on", DTR, 1, {TIOCMBIS, TIOCM_DTR}},
        {"RTS on", RTS, 1, {TIOCMBIS, TIOCM_RTS}},
        {"DTR off", DTR, 0, {TIOCMBIC, TIOCM_DTR}},
        {"RTS off", RTS, 0, {TIOCMBIC, TIOCM_RTS}},
    };
    auto meter = sim(1, {"--constant", "15"});
    ASSERT_NE(OPENCOM(kSpec), 0);
    takeModemRequests();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        row.routine(row.on);
        EXPECT_EQ(takeModemRequests(), std::vector<ModemRequest>{row.asked});
    }
    CLOSECOM();
    DTR(1);
    RTS(1);
    EXPECT_TRUE(takeModemRequests().empty()) << "asked with no port open";
}

TEST_F(Comio, NoPortOpenIsHarmless) {
    DTR(1);
    RTS(1);
    CLOSECOM();
    TIMEINIT();
    SENDBYTE(48);
    auto r = timedRead();
    EXPECT_EQ(r.value, -1);
    EXPECT_LT(r.took, kAtOnce);
    CLOSECOM();
}

struct TargetCase {
    const char *name;
    fs::path target; // relative targets are made inside the scratch dir
    bool makeFile, makeDir;
};

TEST_F(Comio, EntryThatIsNoTerminalFails) {
    const TargetCase cases[] = {
        {"dangling link", "gone", false, false},
        {"regular file", "file", true, false},
        {"directory", "dir", false, true},
        {"not a tty", "/dev/null", false, false},
    };
    int port = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = c.target.is_absolute() ? c.target : config_.path / c.target;
        if (c.makeFile)
            std::ofstream(target) << "x";
        if (c.makeDir)
            fs::create_directory(target);
        linkPort(port, target);
        int fds = openFdCount();
        auto start = Clock::now();
        std::string spec = "COM" + std::to_string(port++) + ":19200,N,8,1";
        EXPECT_EQ(OPENCOM(spec.c_str()), 0);
        EXPECT_LT(elapsedSince(start), 1s);
        EXPECT_EQ(openFdCount(), fds);
    }
}

} // namespace
