#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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
    EXPECT_EQ(settings.Integer("trigger", "threshold", 80, 50, 100), GetParam().expected);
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
                                 ""}));

TEST_F(SettingsFile, MissingFileMeansDefaultsWithoutAMessage) {
    std::ostringstream messages;
    auto settings = settings::Settings::Load(dir_ + "/none.conf", messages);
    EXPECT_EQ(settings.Text("report", "location", "x"), "x");
    EXPECT_DOUBLE_EQ(settings.Number("meter", "calibration", 0, -100, 100), 0);
    EXPECT_EQ(messages.str(), "");
}

TEST_F(SettingsFile, UnreadableLineIsNamedAndTheRestIsRead) {
    Write("[report]\nlocation = Hinterhof 3, 2. Stock\nthis is no setting\n"
          "instrument = Klasse 1\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_EQ(messages.str(), path_ + ":3: cannot read this line, ignored: this is no setting\n");
    EXPECT_EQ(settings.Text("report", "location", ""), "Hinterhof 3, 2. Stock");
    EXPECT_EQ(settings.Text("report", "instrument", ""), "Klasse 1");
}

TEST_F(SettingsFile, NumbersAndFlags) {
    Write("[meter]\ncalibration = -3.25\n[mqtt]\ntls = yes\nretain = maybe\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    EXPECT_DOUBLE_EQ(settings.Number("meter", "calibration", 0, -100, 100), -3.25);
    EXPECT_TRUE(settings.Flag("mqtt", "tls", false));
    EXPECT_FALSE(settings.Flag("mqtt", "retain", false));
    EXPECT_NE(messages.str().find(":5: [mqtt] retain = maybe"), std::string::npos);
}

TEST_F(SettingsFile, UnknownKeysAreReportedOnce) {
    Write("[trigger]\nthreshold = 70\nthreshhold = 60\n");
    std::ostringstream messages;
    auto settings = settings::Settings::Load(path_, messages);
    settings.Integer("trigger", "threshold", 80, 50, 100);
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
    EXPECT_DOUBLE_EQ(settings.Number("meter", "calibration", 0, -100, 100), -1);
}

TEST_F(SettingsFile, StoreIntoAnUnwritableDirectoryFails) {
    std::string error;
    EXPECT_FALSE(settings::Store("/proc/schallwarte/x.conf", "a", "b", "c", error));
    EXPECT_FALSE(error.empty());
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
