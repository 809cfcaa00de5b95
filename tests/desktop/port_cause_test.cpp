// Why "Open COM" failed, in the words of the log and the notice line: each
// cause made for real on comio with a pseudo-terminal and a port directory,
// read in English and in German (de_DE.UTF-8).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comio.h"
#include "port_cause.h"

namespace fs = std::filesystem;

namespace {

// The cause of the last OPENCOM in a language.
PortCause CauseIn(const char *locale, const std::string &spec) {
    std::setlocale(LC_MESSAGES, locale);
    PortCause cause = SerialPortCause(spec);
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    return cause;
}
PortCause English(const std::string &spec) {
    return CauseIn("C.UTF-8", spec);
}
PortCause German(const std::string &spec) {
    return CauseIn("de_DE.UTF-8", spec);
}

class PortCauseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::setlocale(LC_MESSAGES, "de_DE.UTF-8"))
            GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (locale-gen; "
                            "scripts/install-deps.sh test)";
        std::setlocale(LC_MESSAGES, "C.UTF-8");
        char pattern[] = "/tmp/port-cause-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "schallwarte" / "ports");
        const char *old = std::getenv("XDG_CONFIG_HOME");
        if (old)
            oldXdg_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        pty_ = name;
    }
    void TearDown() override {
        CLOSECOM();
        chmod(pty_.c_str(), 0620);
        close(slave_);
        close(master_);
        if (oldXdg_.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void link(const fs::path &target) {
        fs::create_symlink(target, dir_ / "schallwarte" / "ports" / "com1");
    }
    fs::path entry() const { return dir_ / "schallwarte" / "ports" / "com1"; }

    fs::path dir_, pty_;
    std::string oldXdg_;
    int master_ = -1, slave_ = -1;
};

constexpr const char *kSpec = "COM1:19200,N,8,1";

TEST_F(PortCauseTest, NoSuchDevice) {
    // Port 255: no entry, and no machine has that many serial ports.
    ASSERT_EQ(OPENCOM("COM255:19200,N,8,1"), 0);
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_NO_DEVICE);
    EXPECT_EQ(German("COM255:19200,N,8,1").line, "COM255: kein Gerät");
    EXPECT_EQ(English("COM255:19200,N,8,1").line, "COM255: no device");
    const std::string log = English("COM255:19200,N,8,1").log;
    EXPECT_EQ(log.rfind("COM255: no such device", 0), 0u) << log;

    link(dir_ / "unplugged"); // a pinned meter that is not there
    ASSERT_EQ(OPENCOM(kSpec), 0);
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_NO_DEVICE);
    EXPECT_EQ(OPENCOMDEVICE(), entry().string());
    EXPECT_EQ(German(kSpec).line, "COM1: kein Gerät");
    EXPECT_EQ(English(kSpec).log, "COM1 (" + entry().string() + "): no such device (unplugged?)");
    EXPECT_EQ(German(kSpec).log, "COM1 (" + entry().string() + "): kein Gerät (ausgesteckt?)");
}

TEST_F(PortCauseTest, NotASerialPort) {
    std::ofstream(dir_ / "file") << "x";
    link(dir_ / "file");
    ASSERT_EQ(OPENCOM(kSpec), 0);
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_NOT_A_TERMINAL);
    EXPECT_EQ(German(kSpec).line, "COM1: keine serielle Schnittstelle");
    EXPECT_EQ(English(kSpec).line, "COM1: not a serial port");
}

TEST_F(PortCauseTest, InUseByAnotherProgram) {
    link(pty_);
    // Another open file holding the lock, as another copy of the program would.
    const int other = open(pty_.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(OPENCOM(kSpec), 0);
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_BUSY);
    EXPECT_EQ(German(kSpec).line, "COM1: belegt");
    EXPECT_EQ(English(kSpec).line, "COM1: in use");
    EXPECT_EQ(English(kSpec).log, "COM1 (" + entry().string() + "): in use by another program");
    close(other);
    EXPECT_EQ(OPENCOM(kSpec), 1); // free again
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_OK);
}

TEST_F(PortCauseTest, NoPermissionNamesTheGroupDialout) {
    if (geteuid() == 0)
        GTEST_SKIP() << "as root every device opens: the permission case needs an ordinary "
                        "user (desktop_port_cause_as_nobody runs it as nobody)";
    link(pty_);
    ASSERT_EQ(chmod(pty_.c_str(), 0), 0);
    ASSERT_EQ(OPENCOM(kSpec), 0);
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_NO_PERMISSION);
    const PortCause english = English(kSpec), german = German(kSpec);
    EXPECT_EQ(german.line, "COM1: keine Berechtigung (dialout)");
    EXPECT_EQ(english.line, "COM1: no permission (dialout)");
    EXPECT_NE(english.log.find("join the group dialout (sudo adduser "), std::string::npos)
        << english.log;
    EXPECT_NE(german.detail.find("der Gruppe dialout beitreten"), std::string::npos);
    EXPECT_NE(english.detail.find("join the group dialout"), std::string::npos);
}

TEST_F(PortCauseTest, BadSpecification) {
    ASSERT_EQ(OPENCOM("COMx:19200,N,8,1"), 0);
    EXPECT_EQ(OPENCOMFAILURE(), COMIO_BAD_SPEC);
    EXPECT_EQ(German("COMx:19200,N,8,1").line, "keine Schnittstellennummer");
    EXPECT_EQ(English("COMx:19200,N,8,1").line, "no port number");
}

} // namespace
