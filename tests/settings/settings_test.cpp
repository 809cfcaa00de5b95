#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings.h"

namespace {

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/schallwarte-settings-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/schallwarte.conf";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Write(const std::string &text) { std::ofstream(path_) << text; }
    std::string Read() {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_, path_;
};

struct NumberCase {
    const char *file;
    int expected;
    const char *message; // part of the one message expected, or "" for none
};

class IntegerValues : public SettingsFile, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(IntegerValues, GiveTheValueOrTheDefaultWithAMessage) {
    Write(GetParam().file);
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(settings.Integer("trigger", "threshold"), GetParam().expected);
    const std::string said = messages.str();
    if (*GetParam().message) {
        EXPECT_NE(said.find(GetParam().message), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
        EXPECT_EQ(said, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerValues,
    ::testing::Values(NumberCase{"", 80, ""}, NumberCase{"[trigger]\nthreshold = 85\n", 85, ""},
                      NumberCase{"[trigger]\nthreshold=50\n", 50, ""},
                      NumberCase{"[trigger]\nthreshold = 101\n", 80,
                                 ":2: [trigger] threshold = 101: not a whole number from 50 to "
                                 "100; using 80"},
                      NumberCase{"[trigger]\nthreshold = 8O\n", 80, "threshold = 8O"},
                      NumberCase{"[trigger]\nthreshold = 85.5\n", 80, "not a whole number"},
                      NumberCase{"[trigger]\nthreshold =\n", 80, "not a whole number"},
                      NumberCase{"[meter]\nthreshold = 60\n", 80, ""},
                      NumberCase{"# comment\n[trigger]\n; other\nthreshold = 70 ; inline\n", 70,
                                 ""},
                      // '#' after a blank starts a comment as ';' does (man page, SETTINGS).
                      NumberCase{"[trigger]\nthreshold = 70 # seventy\n", 70, ""},
                      NumberCase{"[trigger]\nthreshold = 70\t# seventy\n", 70, ""},
                      NumberCase{"[trigger]\nthreshold = 70#1\n", 80, "threshold = 70#1"},
                      // A long line is one line: its tail never sets a key of its own.
                      NumberCase{"[trigger]\nnote = 0123456789012345678901234567890123456789"
                                 "0123456789012345678901234567890123456789"
                                 "0123456789012345678901234567890123456789"
                                 "0123456789012345678901234567890123456789"
                                 "01234567890123456789012345678901threshold = 51\n",
                                 80, ":2: longer than 199 characters, ignored"}));

TEST_F(SettingsFile, MissingFileMeansDefaultsWithoutAMessage) {
    std::ostringstream messages;
    auto settings = settings::Settings::Load(dir_ + "/none.conf", messages);
    EXPECT_EQ(settings.Text("report", "location"), "");
    EXPECT_DOUBLE_EQ(settings.Number("meter", "calibration"), 114);
    EXPECT_EQ(messages.str(), "");
}

TEST_F(SettingsFile, UnreadableLineIsNamedAndTheRestIsRead) {
    Write("[report]\nlocation = Hinterhof 3, 2. Stock\nthis is no setting\n"
          "instrument = Klasse 1\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(messages.str(), path_ + ":3: cannot read this line, ignored: this is no setting\n");
    EXPECT_EQ(settings.Text("report", "location"), "Hinterhof 3, 2. Stock");
    EXPECT_EQ(settings.Text("report", "instrument"), "Klasse 1");
}

TEST_F(SettingsFile, NumbersAndFlags) {
    Write("[meter]\ncalibration = -3.25\n[desktop]\ntray = no\nnotifications = maybe\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_DOUBLE_EQ(settings.Number("meter", "calibration"), -3.25);
    EXPECT_FALSE(settings.Flag("desktop", "tray"));
    EXPECT_TRUE(settings.Flag("desktop", "notifications"));
    EXPECT_EQ(messages.str(), path_ + ":5: [desktop] notifications = maybe: not one of true, "
                                      "false, yes, no, on, off, 1, 0; using true\n");
}

TEST_F(SettingsFile, UnknownKeysAreReportedOnce) {
    Write("[trigger]\nthreshold = 70\nthreshhold = 60\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    settings.Integer("trigger", "threshold");
    settings.ReportUnknownKeys();
    settings.ReportUnknownKeys();
    EXPECT_EQ(messages.str(), path_ + ":3: [trigger] threshhold: unknown key, ignored\n");
}

TEST_F(SettingsFile, StoreReplacesOneKeyAndKeepsTheRest) {
    Write("# mine\n[meter]\nsource = microphone\ncalibration = 1.5\n\n[report]\nlocation = A\n");
    std::string error;
    ASSERT_TRUE(settings::Store(path_, "meter", "calibration", "2.75", error)) << error;
    EXPECT_EQ(Read(), "# mine\n[meter]\nsource = microphone\ncalibration = 2.75\n\n[report]\n"
                      "location = A\n");
}

TEST_F(SettingsFile, StoreAddsKeyAndSectionAndCreatesTheFile) {
    std::string error;
    path_ = dir_ + "/sub/schallwarte.conf";
    ASSERT_TRUE(settings::Store(path_, "meter", "calibration", "-1", error)) << error;
    ASSERT_TRUE(settings::Store(path_, "meter", "source", "microphone", error)) << error;
    ASSERT_TRUE(settings::Store(path_, "report", "location", "B", error)) << error;
    EXPECT_EQ(Read(), "[meter]\ncalibration = -1\nsource = microphone\n\n[report]\nlocation = B\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_DOUBLE_EQ(settings.Number("meter", "calibration"), -1);
}

TEST_F(SettingsFile, StoreSetsSeveralKeysAndRemovesOne) {
    Write("[meter]\n; by calibrate\ncalibration = 101\ncalibration_reference = 94\n");
    std::string error;
    ASSERT_TRUE(settings::Store(path_,
                                {{"meter", "calibration_reference", "", true},
                                 {"meter", "calibration", "99.5"},
                                 {"trigger", "threshold", "70"},
                                 {"trigger", "nothing_there", "", true}},
                                error))
        << error;
    EXPECT_EQ(Read(), "[meter]\n; by calibrate\ncalibration = 99.5\n\n[trigger]\nthreshold = 70\n");
}

TEST_F(SettingsFile, StoreIntoAnUnwritableDirectoryFails) {
    std::string error;
    EXPECT_FALSE(settings::Store("/proc/schallwarte/x.conf", "a", "b", "c", error));
    EXPECT_FALSE(error.empty());
}

TEST_F(SettingsFile, LinesAfterALongOneKeepTheirNumbers) {
    Write("[report]\nlocation = " + std::string(300, 'x') + "\n\n[trigger]\nthreshold = 7\n" +
          "instrument\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(settings.Text("report", "location"), "");
    EXPECT_EQ(settings.Integer("trigger", "threshold"), 80);
    EXPECT_EQ(messages.str(), path_ + ":2: longer than 199 characters, ignored\n" + path_ +
                                  ":6: cannot read this line, ignored: instrument\n" + path_ +
                                  ":5: [trigger] threshold = 7: not a whole number from 50 to "
                                  "100; using 80\n");
}

TEST_F(SettingsFile, ControlBytesFromTheFileAreShownEscaped) {
    Write("[trigger]\nthreshold = \x1b]0;pwned\x07\n[x\x1b[2J]\nkey\x7f = 1\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    settings.Integer("trigger", "threshold");
    settings.ReportUnknownKeys();
    const std::string said = messages.str();
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
    EXPECT_EQ(said.find('\x7f'), std::string::npos) << said;
    EXPECT_NE(said.find("threshold = \\x1b]0;pwned\\x07: not a whole number"), std::string::npos)
        << said;
    EXPECT_NE(said.find("[x\\x1b[2J] key\\x7f: unknown key"), std::string::npos) << said;
}

TEST_F(SettingsFile, ADirectoryAsTheFileIsNamed) {
    std::filesystem::create_directory(path_);
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(messages.str(), path_ + ": cannot be read (Is a directory); using the defaults\n");
    EXPECT_FALSE(settings.Unreadable().empty());
    std::string error;
    EXPECT_FALSE(settings::Store(path_, "meter", "calibration", "1", error));
    EXPECT_NE(error.find("not changed"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(SettingsFile, StoreKeepsTheModeAndWritesThroughALink) {
    const std::string target = dir_ + "/real.conf";
    std::ofstream(target) << "[mqtt]\npassword = geheim\n";
    chmod(target.c_str(), 0600);
    std::filesystem::create_symlink("real.conf", path_);
    std::string error;
    ASSERT_TRUE(settings::Store(path_, "meter", "calibration", "3", error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(Read(), "[mqtt]\npassword = geheim\n\n[meter]\ncalibration = 3\n");
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir_))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"real.conf", "schallwarte.conf"}));
}

TEST_F(SettingsFile, AFileOthersCanChangeIsNamed) {
    Write("[trigger]\nthreshold = 70\n");
    chmod(path_.c_str(), 0666);
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(messages.str(), path_ + ": can be changed by others (mode 0666); chmod 644 it\n");
    EXPECT_EQ(settings.Integer("trigger", "threshold"), 70);
}

// As an ordinary user: root reads a file of mode 000 all the same.
TEST_F(SettingsFile, AFileThatCannotBeReadIsNeverWritten) {
    const std::string text = "[report]\nlocation = Hof\n[trigger]\nthreshold = 70\n";
    Write(text);
    chmod(path_.c_str(), 0);
    chmod(dir_.c_str(), 0777);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        if (geteuid() == 0)
            _exit(3);
        std::ostringstream messages;
        auto settings = settings::Settings::Load(path_, messages);
        if (settings.Unreadable().empty() ||
            messages.str().find("cannot be read (Permission denied)") == std::string::npos)
            _exit(4);
        std::string error;
        if (settings::Store(path_, "meter", "calibration", "1", error))
            _exit(5);
        _exit(error.find("cannot be read") == std::string::npos ? 6 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod(path_.c_str(), 0644);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "cannot become an ordinary user (uid 65534) here";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "4: not named unreadable, 5: written, 6: no reason";
    EXPECT_EQ(Read(), text);
}

} // namespace

namespace {
TEST_F(SettingsFile, WhereNamesTheLineOfAKey) {
    Write("[meter]\n\nsource = mikrofon\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(settings.Where("meter", "source"), path_ + ":3");
    EXPECT_EQ(settings.Where("meter", "port"), path_);
}
} // namespace
