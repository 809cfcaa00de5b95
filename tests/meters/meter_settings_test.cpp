// The [meter] keys and the calibrate command's arguments: no sound server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "calibrate.h"
#include "input_source.h"
#include "meter_settings.h"

namespace {

namespace fs = std::filesystem;

class SettingsDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/schallwarte-meters-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ / "schallwarte.conf";
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_, path_;
};

struct KeysCase {
    const char *file;
    meters::MeterSource source;
    double calibration;
    bool calibrated;
    const char *message; // part of the message expected, "" for none
};

void PrintTo(const KeysCase &c, std::ostream *os) {
    *os << '"' << c.file << '"';
}

class MeterKeys : public SettingsDir, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(MeterKeys, GiveTheValueOrTheDefaultWithAMessage) {
    std::ofstream(path_) << GetParam().file;
    std::ostringstream messages;
    auto file = settings::Settings::Load(path_, messages);
    const meters::MeterSettings meter = meters::ReadMeterSettings(file);
    EXPECT_EQ(meter.source, GetParam().source);
    EXPECT_DOUBLE_EQ(meter.calibration, GetParam().calibration);
    EXPECT_EQ(meter.calibrated, GetParam().calibrated);
    if (*GetParam().message)
        EXPECT_NE(messages.str().find(GetParam().message), std::string::npos) << messages.str();
    else
        EXPECT_EQ(messages.str(), "");
}

using meters::MeterSource;
INSTANTIATE_TEST_SUITE_P(
    Cases, MeterKeys,
    ::testing::Values(
        KeysCase{"", MeterSource::Serial, 114, false, ""},
        KeysCase{"[meter]\nsource = serial\n", MeterSource::Serial, 114, false, ""},
        KeysCase{"[meter]\nsource = microphone\ncalibration = 101.25\n", MeterSource::Microphone,
                 101.25, true, ""},
        KeysCase{
            "[meter]\nsource = mic\n", MeterSource::Serial, 114, false,
            "[meter] source = mic: not one of serial, microphone, dt885x, pce322a, sl814, nsrt, "
            "gm1356; using serial"},
        KeysCase{"[meter]\nsource = dt885x\n", MeterSource::Dt885x, 114, false, ""},
        KeysCase{"[meter]\nsource = pce322a\n", MeterSource::Pce322a, 114, false, ""},
        KeysCase{"[meter]\nsource = sl814\n", MeterSource::Sl814, 114, false, ""},
        KeysCase{"[meter]\nsource = nsrt\n", MeterSource::Nsrt, 114, false, ""},
        KeysCase{"[meter]\nsource = gm1356\n", MeterSource::Gm1356, 114, false, ""},
        KeysCase{"[meter]\nsource = DT885X\n", MeterSource::Serial, 114, false,
                 "[meter] source = DT885X: not one of serial"},
        KeysCase{"[meter]\ncalibration = loud\n", MeterSource::Serial, 114, true,
                 ":2: [meter] calibration = loud: not a number from -50 to 250; using 114"},
        KeysCase{"[meter]\ncalibration = 300\n", MeterSource::Serial, 114, true,
                 "not a number from -50 to 250"}));

struct ArgumentsCase {
    std::vector<std::string> args;
    const char *message;
};

void PrintTo(const ArgumentsCase &c, std::ostream *os) {
    for (const std::string &arg : c.args)
        *os << arg << " ";
}

class BadArguments : public SettingsDir, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(BadArguments, AreNamedWithExitTwoBeforeTheInputIsOpened) {
    meters::InputSource nowhere;
    std::ostringstream out, err;
    EXPECT_EQ(meters::Calibrate(GetParam().args, nowhere, path_, out, err), 2);
    EXPECT_NE(err.str().find(GetParam().message), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(fs::exists(path_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        ArgumentsCase{{}, "--reference or --check is missing"},
        ArgumentsCase{{"--seconds", "5"}, "--reference or --check is missing"},
        ArgumentsCase{{"--check", "loud"}, "--check loud: not a level from 20 to 150 dB"},
        ArgumentsCase{{"--check", "94", "--reference", "94"}, "one of --reference and --check"},
        ArgumentsCase{{"--reference"}, "--reference needs a value"},
        ArgumentsCase{{"--reference", "loud"}, "--reference loud: not a level from 20 to 150 dB"},
        ArgumentsCase{{"--reference", "94dB"}, "--reference 94dB: not a level"},
        ArgumentsCase{{"--reference", "200"}, "--reference 200: not a level"},
        ArgumentsCase{{"--reference", "94", "--seconds", "0"}, "--seconds 0: not a whole number"},
        ArgumentsCase{{"--reference", "94", "--seconds", "1.5"}, "--seconds 1.5: not a whole"},
        ArgumentsCase{{"--reference", "94", "--seconds", "601"}, "--seconds 601"},
        ArgumentsCase{{"--reference", "94", "--loud"}, "unknown argument --loud"}));

} // namespace

namespace {

TEST(CalibrateCommand, HelpPrintsTheUsageAndMeasuresNothing) {
    meters::InputSource nowhere;
    std::ostringstream out, err;
    EXPECT_EQ(meters::Calibrate({"--help"}, nowhere, "/nonexistent/schallwarte.conf", out, err), 0);
    EXPECT_EQ(out.str(), "usage: schallwarte calibrate --reference DB [--seconds N]\n"
                         "       schallwarte calibrate --check DB [--seconds N]   (measures, "
                         "keeps the offset)\n");
    EXPECT_EQ(err.str(), "");
}

} // namespace
