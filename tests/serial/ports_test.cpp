// Which device a port number names, on a fixture tree of /dev, /sys/class/tty
// and /proc/consoles.
#include "comio_internal.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

struct Tty {
    const char *name;
    const char *uartType; // /sys/class/tty/<name>/type, nullptr: no such file
    bool inDev;
};

class PortFixture : public ::testing::Test {
  protected:
    PortFixture() {
        roots_.dev = (root_.path / "dev").string();
        roots_.sysTty = (root_.path / "sys").string();
        roots_.consoles = (root_.path / "consoles").string();
        fs::create_directories(roots_.dev);
        fs::create_directories(roots_.sysTty);
    }

    void add(const Tty &tty) {
        fs::path sys = fs::path(roots_.sysTty) / tty.name;
        fs::create_directories(sys);
        if (tty.uartType)
            std::ofstream(sys / "type") << tty.uartType << "\n";
        if (tty.inDev)
            std::ofstream(fs::path(roots_.dev) / tty.name);
    }
    void consoles(const char *text) { std::ofstream(roots_.consoles) << text; }
    std::string dev(const char *name) const { return roots_.dev + "/" + name; }

    TempDir root_;
    comio::PortRoots roots_;
};

TEST_F(PortFixture, OrderAndExclusions) {
    const Tty ttys[] = {
        {"ttyS0", "4", true},     // console
        {"ttyS1", "0", true},     // no UART fitted
        {"ttyS2", "4", true},     //
        {"ttyS10", "4", true},    // after ttyS2
        {"ttyS3", nullptr, true}, // no type: nothing known, skipped
        {"ttyACM0", nullptr, true},  {"ttyUSB10", nullptr, true},
        {"ttyUSB2", nullptr, true},  {"ttyUSB0", nullptr, true}, // console too
        {"ttyUSB3", nullptr, false},                             // gone from /dev
        {"tty0", nullptr, true},     {"ttyprintk", nullptr, true},
        {"ttyUSBx", nullptr, true},  {"ptmx", nullptr, true},
    };
    for (const auto &t : ttys)
        add(t);
    consoles("ttyS0                -W- (EC p a)    4:64\n"
             "ttyUSB0              -W- (E  p  )  188:0\n"
             "tty0                 -WU (E     )    4:1\n");

    std::vector<std::string> expected = {dev("ttyS2"), dev("ttyS10"), dev("ttyUSB2"),
                                         dev("ttyUSB10"), dev("ttyACM0")};
    EXPECT_EQ(comio::serialPorts(roots_), expected);
}

TEST_F(PortFixture, WithoutConsolesFileNothingIsLeftOut) {
    add({"ttyS0", "4", true});
    add({"ttyACM1", nullptr, true});
    EXPECT_EQ(comio::serialPorts(roots_), (std::vector<std::string>{dev("ttyS0"), dev("ttyACM1")}));
}

struct PathCase {
    unsigned port;
    std::string expected; // "entry:<n>" for the port directory's com<n>
};

TEST_F(PortFixture, PortDirectoryEntryBeforeTheMachinesPorts) {
    add({"ttyUSB0", nullptr, true});
    add({"ttyUSB1", nullptr, true});
    consoles("");
    fs::path portDir = root_.path / "ports";
    fs::create_directories(portDir);
    fs::create_symlink("/dev/serial/by-id/usb-meter-if00", portDir / "com2"); // dangling is fine
    std::ofstream(portDir / "com3");

    const PathCase cases[] = {
        {1, dev("ttyUSB0")},
        {2, (portDir / "com2").string()},
        {3, (portDir / "com3").string()},
        {4, ""}, // past the machine's ports
        {0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(comio::portPath(c.port, portDir.string(), roots_), c.expected);
    }
    EXPECT_EQ(comio::portPath(2, "", roots_), dev("ttyUSB1")) << "no port directory";
}

TEST(ComioMachine, NeverCountsTheConsole) {
    // This machine's console is ttyS0; whatever else it has, that one is never a port.
    std::ifstream in("/proc/consoles");
    std::string console;
    ASSERT_TRUE(in >> console) << "no /proc/consoles";
    for (auto &path : comio::serialPorts(comio::PortRoots{}))
        EXPECT_NE(path, "/dev/" + console);
}

} // namespace
