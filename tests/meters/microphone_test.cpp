// The microphone meter and the calibrate command against a real sound
// server: each test starts a private one (its default input a 1 kHz sine at
// half of full scale) and stops it by its process id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "filters.h"
#include "input_source.h"
#include "meter_settings.h"
#include "microphone_meter.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// module-sine's tone, as the meter reads it.
constexpr double kSineDbfs = -6.02;
constexpr double kNone = -1000; // PollFor's no answer

std::string ReadAll(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

// A 16-bit mono 48 kHz WAV file of the samples.
void WriteWav(const fs::path &path, const std::vector<int16_t> &samples) {
    const uint32_t frames = uint32_t(samples.size());
    auto u32 = [](std::ofstream &o, uint32_t v) { o.write(reinterpret_cast<char *>(&v), 4); };
    auto u16 = [](std::ofstream &o, uint16_t v) { o.write(reinterpret_cast<char *>(&v), 2); };
    std::ofstream o(path, std::ios::binary);
    const uint32_t bytes = frames * 2;
    o.write("RIFF", 4), u32(o, 36 + bytes), o.write("WAVEfmt ", 8), u32(o, 16), u16(o, 1),
        u16(o, 1), u32(o, 48000), u32(o, 96000), u16(o, 2), u16(o, 16), o.write("data", 4),
        u32(o, bytes);
    o.write(reinterpret_cast<const char *>(samples.data()), bytes);
}

// Appends a sine (or, at dbfs of -infinity, silence) of the given length.
void AddTone(std::vector<int16_t> &samples, double frequency, double dbfs, double seconds) {
    const int frames = int(std::lround(seconds * meters::kSampleRate));
    const double peak = std::isinf(dbfs) ? 0 : 32768 * std::pow(10, dbfs / 20);
    for (int i = 0; i < frames; ++i)
        samples.push_back(
            int16_t(std::lround(peak * std::sin(2 * M_PI * frequency * i / 48000.0))));
}

// A 16-bit mono 48 kHz WAV file of a sine at the given level in dBFS.
void WriteTone(const fs::path &path, double frequency, double dbfs, double seconds) {
    std::vector<int16_t> samples;
    AddTone(samples, frequency, dbfs, seconds);
    WriteWav(path, samples);
}

class SoundServer : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/schallwarte-meters-XXXXXX";
        dir_ = mkdtemp(pattern);
        ASSERT_EQ(Shell(std::string(SERVICES_SCRIPT) + " sound-only " + Quote(dir_ / "svc")).status,
                  0);
        const std::string env = ReadAll(dir_ / "svc" / "env");
        const std::string key = "PULSE_SERVER=";
        ASSERT_NE(env.find(key), std::string::npos) << env;
        server_ = env.substr(env.find(key) + key.size());
        server_ = server_.substr(0, server_.find('\n'));
        // The meter listens to the process's capture stream, on this server.
        setenv("PULSE_SERVER", server_.c_str(), 1);
    }
    void TearDown() override {
        Shell(std::string(SERVICES_SCRIPT) + " stop " + Quote(dir_ / "svc"));
        fs::remove_all(dir_);
    }

    static std::string Quote(const fs::path &path) { return "'" + path.string() + "'"; }

    Outcome Shell(const std::string &command, const std::string &name = "command") {
        const fs::path out = dir_ / (name + ".out"), err = dir_ / (name + ".err");
        Outcome run;
        // In the scratch directory, where calibrate keeps its record.
        run.status = WEXITSTATUS(std::system(
            ("cd " + Quote(dir_) + " && " + command + " >" + Quote(out) + " 2>" + Quote(err))
                .c_str()));
        run.out = ReadAll(out);
        run.err = ReadAll(err);
        return run;
    }
    std::string Env(const std::string &server) {
        return "PULSE_SERVER=" + server + " XDG_CONFIG_HOME=" + Quote(dir_ / "config") + " ";
    }
    Outcome Calibrate(const std::string &arguments, const std::string &server) {
        return Shell(Env(server) + SCHALLWARTE_BIN " calibrate " + arguments);
    }
    fs::path SettingsFile() const { return dir_ / "config" / "schallwarte" / "schallwarte.conf"; }

    // The input falls silent: nothing plays into the sink it listens to.
    void StopTheSine() {
        ASSERT_EQ(Shell(Env(server_) + "pactl unload-module module-sine").status, 0);
    }

    // Polls twice a second, as the program's tick does.
    // The levels read, -1000 for no answer.
    static std::vector<double> PollFor(meters::MicrophoneMeter &meter, int polls) {
        std::vector<double> levels;
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < polls; ++i) {
            next += 500ms;
            std::this_thread::sleep_until(next);
            levels.push_back(meter.Poll().level.value_or(kNone));
        }
        return levels;
    }

    fs::path dir_;
    std::string server_;
};

TEST_F(SoundServer, MeterReadsTheInputPlusItsCalibrationTickByTick) {
    meters::InputSource input;
    meters::MicrophoneMeter meter(input, 100);
    EXPECT_FALSE(meter.Poll().level) << "nothing came in yet";
    ASSERT_TRUE(meter.Open("")) << input.Error();
    PollFor(meter, 1); // the first tick is short by the stream's start
    for (double level : PollFor(meter, 4))
        EXPECT_NEAR(level, 100 + kSineDbfs, 0.1);
}

TEST_F(SoundServer, MeterReadsMinusOneOnceTheServerHasGoneAndOpensAgainWhenItIsBack) {
    meters::InputSource input;
    meters::MicrophoneMeter meter(input, 100);
    ASSERT_TRUE(meter.Open("")) << input.Error();
    PollFor(meter, 1);
    EXPECT_NEAR(PollFor(meter, 1)[0], 100 + kSineDbfs, 0.1);
    Shell(std::string(SERVICES_SCRIPT) + " stop " + Quote(dir_ / "svc"));
    PollFor(meter, 1); // what was captured before the stop
    EXPECT_EQ(PollFor(meter, 2), (std::vector<double>{kNone, kNone}));
    EXPECT_FALSE(meter.Open("")) << "no server: Open COM says the port is not available";
    EXPECT_EQ(PollFor(meter, 1)[0], kNone);

    ASSERT_EQ(Shell(std::string(SERVICES_SCRIPT) + " sound-only " + Quote(dir_ / "svc")).status, 0);
    ASSERT_TRUE(meter.Open("")) << input.Error();
    PollFor(meter, 1);
    EXPECT_NEAR(PollFor(meter, 1)[0], 100 + kSineDbfs, 0.1);
}

TEST_F(SoundServer, CalibrationMakesTheReferenceReadBackWithinHalfADecibel) {
    const Outcome first = Calibrate("--reference 94 --seconds 2", server_);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("Old offset: 114.00 dB (the default, not calibrated)"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("New offset: 100.0"), std::string::npos) << first.out;

    std::ostringstream messages;
    auto file = settings::Settings::Load(SettingsFile(), messages);
    const meters::MeterSettings stored = meters::ReadMeterSettings(file);
    EXPECT_EQ(messages.str(), "");
    ASSERT_TRUE(stored.calibrated);
    meters::InputSource input;
    meters::MicrophoneMeter meter(input, stored.calibration);
    ASSERT_TRUE(meter.Open("")) << input.Error();
    PollFor(meter, 1);
    for (double level : PollFor(meter, 4))
        EXPECT_NEAR(level, 94, 0.5);
    meter.Close();

    const Outcome second = Calibrate("--reference 90 --seconds 1", server_);
    ASSERT_EQ(second.status, 0) << second.err;
    char old[64];
    std::snprintf(old, sizeof old, "Old offset: %.2f dB\n", stored.calibration);
    EXPECT_NE(second.out.find(old), std::string::npos) << second.out;
}

// Each calibration and check is a calibrations row; a check keeps the offset
// and records how far the level read with it lies from the calibrator's.
TEST_F(SoundServer, CalibrationsAndChecksAreOnTheRecord) {
    ASSERT_EQ(Calibrate("--reference 94 --seconds 1", server_).status, 0);
    const std::string settings = ReadAll(SettingsFile());
    const Outcome check = Calibrate("--check 94 --seconds 1", server_);
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("for 94.00 dB(A): "), std::string::npos) << check.out;
    EXPECT_EQ(ReadAll(SettingsFile()), settings) << "a check keeps the offset";
    const Outcome off = Calibrate("--check 97 --seconds 1", server_);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.out.find("more than 0.5 dB"), std::string::npos) << off.out;

    const Outcome rows =
        Shell("sqlite3 schallwarte.db \"SELECT kind, reference, round(old_offset, 1), "
              "round(new_offset - old_offset, 1) = 0, abs(deviation) <= 0.5 FROM calibrations "
              "ORDER BY id\"");
    EXPECT_EQ(rows.out, "calibrate|94.0|114.0|0|0\n"
                        "check|94.0|100.0|1|1\n"
                        "check|97.0|100.0|1|0\n")
        << rows.err;
    EXPECT_EQ(Shell(SCHALLWARTE_BIN " verify").status, 0) << "chained as chain 0's links";
}

TEST_F(SoundServer, CalibrationRefusesSilenceAndKeepsTheFile) {
    fs::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile()) << "[meter]\ncalibration = 101.5\n";
    StopTheSine();
    const Outcome run = Calibrate("--reference 94 --seconds 2", server_);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no signal"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the calibration stays as it was"), std::string::npos) << run.err;
    EXPECT_EQ(ReadAll(SettingsFile()), "[meter]\ncalibration = 101.5\n");
}

TEST_F(SoundServer, CalibrationWithoutAServerSaysSoAndWritesNothing) {
    const Outcome run = Calibrate("--reference 94 --seconds 1", "unix:" + (dir_ / "none").string());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the audio input cannot be opened"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(SettingsFile()));
}

// As an ordinary user (root reads a file of mode 000 all the same): a
// settings file that cannot be read is not replaced by one holding only the
// calibration; nothing is measured and the exit status is 1.
TEST_F(SoundServer, CalibrationRefusesASettingsFileItCannotRead) {
    const std::string text = "[report]\nlocation = Hof\n[mqtt]\nhost = 127.0.0.1\n";
    fs::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile()) << text;
    fs::permissions(SettingsFile(), fs::perms::none);
    std::string as;
    if (geteuid() == 0) {
        if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups true").status != 0)
            GTEST_SKIP() << "setpriv cannot make an ordinary user here";
        for (fs::path p = SettingsFile().parent_path(); p != dir_.parent_path();
             p = p.parent_path())
            fs::permissions(p,
                            fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const Outcome run = Shell(Env(server_) + as + SCHALLWARTE_BIN " calibrate --reference 94");
    fs::permissions(SettingsFile(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("cannot be read (Permission denied); nothing measured, nothing stored"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("using the defaults"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Measuring"), std::string::npos) << run.out;
    EXPECT_EQ(ReadAll(SettingsFile()), text);
}

// Tones of known level played into the input: the whole way from the
// server to the byte, A-weighting included. With seconds measured, the
// tick's level comes from the measurement engine's A-weighting.
struct Tone {
    double frequency;
    double dbfs;
    bool seconds = false;
};

void PrintTo(const Tone &tone, std::ostream *os) {
    *os << tone.frequency << " Hz at " << tone.dbfs << " dBFS"
        << (tone.seconds ? ", seconds measured" : "");
}

class KnownTone : public SoundServer, public ::testing::WithParamInterface<Tone> {};

TEST_P(KnownTone, ReadsItsWeightedLevel) {
    StopTheSine();
    const Tone tone = GetParam();
    WriteTone(dir_ / "tone.wav", tone.frequency, tone.dbfs, 4);
    meters::InputSource input;
    std::atomic<int> measured{0};
    meters::MicrophoneMeter::SecondTaken seconds;
    if (tone.seconds)
        seconds = [&](const SecondFigures &) { ++measured; };
    meters::MicrophoneMeter meter(input, 100, "default", seconds);
    ASSERT_TRUE(meter.Open("")) << input.Error();
    std::thread player([&] {
        Shell(Env(server_) + "paplay --device=micsink " + Quote(dir_ / "tone.wav"), "paplay");
    });
    const std::vector<double> levels = PollFor(meter, 9);
    player.join();
    const double expected = 100 + tone.dbfs + measurement::AnalogADb(tone.frequency);
    int steady = 0;
    std::ostringstream seen;
    for (double level : levels) {
        seen << level << " ";
        EXPECT_LE(level, expected + 0.75);
        steady += std::abs(level - expected) <= 0.75; // a byte's step and its rounding, as before
    }
    std::cout << "expected " << expected << ", read " << seen.str() << "\n";
    EXPECT_GE(steady, 4) << "expected " << expected << ", read " << seen.str();
    if (tone.seconds) {
        EXPECT_GE(measured, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, KnownTone,
                         ::testing::Values(Tone{1000, -30}, Tone{100, -20}, Tone{4000, -40},
                                           Tone{100, -20, true}, Tone{4000, -40, true}),
                         [](const auto &info) {
                             return std::to_string(int(info.param.frequency)) + "Hz" +
                                    (info.param.seconds ? "WithSeconds" : "");
                         });

// The seconds the engine measures on the real input, with the meter's
// calibration: what the record's `seconds` rows hold.
class MeasuredSeconds : public SoundServer {
  protected:
    // Plays the file into the input while the meter listens, and returns
    // the seconds measured, in order.
    std::vector<SecondFigures> Measure(const std::vector<int16_t> &samples) {
        WriteWav(dir_ / "signal.wav", samples);
        std::mutex mutex;
        std::vector<SecondFigures> seconds;
        meters::InputSource input;
        meters::MicrophoneMeter meter(input, 100, "default", [&](const SecondFigures &second) {
            std::lock_guard<std::mutex> lock(mutex);
            seconds.push_back(second);
        });
        EXPECT_TRUE(meter.Open("")) << input.Error();
        std::this_thread::sleep_for(300ms);
        Shell(Env(server_) + "paplay --device=micsink " + Quote(dir_ / "signal.wav"), "paplay");
        std::this_thread::sleep_for(1500ms);
        meter.Close();
        std::lock_guard<std::mutex> lock(mutex);
        return seconds;
    }

    // The seconds that belong to each sound: a run of seconds whose LAFmax
    // is within quiet dB of loudest, the seconds between them quieter.
    static std::vector<std::vector<SecondFigures>> Sounds(const std::vector<SecondFigures> &seconds,
                                                          double loudest, double quiet) {
        std::vector<std::vector<SecondFigures>> sounds;
        bool inSound = false;
        for (const SecondFigures &second : seconds) {
            const bool loud = second.audio && second.lafmax > loudest - quiet;
            if (loud && !inSound)
                sounds.emplace_back();
            if (loud)
                sounds.back().push_back(second);
            inSound = loud;
        }
        return sounds;
    }
    static double Highest(const std::vector<SecondFigures> &seconds,
                          double SecondFigures::*figure) {
        double highest = -INFINITY;
        for (const SecondFigures &second : seconds)
            highest = std::max(highest, second.*figure);
        return highest;
    }
};

// A steady 1 kHz tone: A, C and Z agree there (IEC 61672-1, 5.5: the
// weightings are 0 dB at 1 kHz), its energy sits in the 1 kHz band
// (IEC 61260-1), and a sine's peak is 3.0 dB over its level (5.13).
TEST_F(MeasuredSeconds, ASteadyToneThroughTheServerIec61672And61260) {
    StopTheSine();
    std::vector<int16_t> samples;
    AddTone(samples, 1000, -30, 4);
    const auto seconds = Measure(samples);
    const double expected = 100 - 30;
    int whole = 0;
    for (const SecondFigures &second : seconds) {
        if (!second.audio || std::abs(second.lzeq - expected) > 0.2)
            continue; // a second the tone only partly filled
        ++whole;
        EXPECT_NEAR(second.laeq, expected, 0.2);
        EXPECT_NEAR(second.lceq, expected, 0.2);
        EXPECT_NEAR(second.lafmax, expected, 0.3);
        EXPECT_NEAR(second.lcpeak - second.lceq, 3.01, 0.3);
        EXPECT_NEAR(second.bands[16], expected, 0.3) << "the 1 kHz band";
        EXPECT_LT(second.bands[13], expected - 30) << "the 500 Hz band";
        EXPECT_LT(second.bands[19], expected - 30) << "the 2 kHz band";
    }
    EXPECT_GE(whole, 2) << seconds.size() << " seconds measured";
    for (size_t i = 1; i < seconds.size(); ++i)
        EXPECT_NEAR(seconds[i].t - seconds[i - 1].t, 1000, 20)
            << "one row a second, in order, on the capture clock";
}

// IEC 61672-1, 5.9 and Table 4: 4 kHz tonebursts after a steady tone of the
// same amplitude read 10 lg(1 - e^(-Tb/tau)) below its level, within the
// class 1 limits: F 200 ms -1.0 +/-0.5, F 10 ms -11.1 +/-1.0 (+1.0/-1.5 in
// the 2013 table; the tighter side here), S 1000 ms -2.0 +/-0.5.
TEST_F(MeasuredSeconds, ToneburstsThroughTheServerIec61672Table4) {
    StopTheSine();
    const double dbfs = -20;
    const double off = -INFINITY;
    std::vector<int16_t> samples;
    AddTone(samples, 4000, dbfs, 5);  // steady: S within 0.03 dB of its level
    AddTone(samples, 4000, off, 2.5); // F has fallen by 87 dB
    AddTone(samples, 4000, dbfs, 0.2);
    AddTone(samples, 4000, off, 2.5);
    AddTone(samples, 4000, dbfs, 0.01);
    AddTone(samples, 4000, off, 5); // S too has fallen by 21 dB
    AddTone(samples, 4000, dbfs, 1);
    const auto seconds = Measure(samples);
    const double steady = 100 + dbfs + measurement::AnalogADb(4000);
    const auto sounds = Sounds(seconds, steady, 20);
    ASSERT_EQ(sounds.size(), 4u) << seconds.size() << " seconds measured";
    auto below = [](double tb, double tau) { return 10 * std::log10(1 - std::exp(-tb / tau)); };
    const double f = Highest(sounds[0], &SecondFigures::lafmax);
    const double s = Highest(sounds[0], &SecondFigures::lasmax);
    EXPECT_NEAR(f, steady, 0.3);
    EXPECT_NEAR(s, steady, 0.3);
    std::cout << "F 200 ms " << Highest(sounds[1], &SecondFigures::lafmax) - f << ", F 10 ms "
              << Highest(sounds[2], &SecondFigures::lafmax) - f << ", S 1000 ms "
              << Highest(sounds[3], &SecondFigures::lasmax) - s << " dB\n";
    EXPECT_NEAR(Highest(sounds[1], &SecondFigures::lafmax) - f, below(0.2, 0.125), 0.5);
    EXPECT_NEAR(Highest(sounds[2], &SecondFigures::lafmax) - f, below(0.01, 0.125), 1.0);
    EXPECT_NEAR(Highest(sounds[3], &SecondFigures::lasmax) - s, below(1.0, 1.0), 0.5);
}

// Opening needs no server to fail, and fails in bounded time.
TEST(MicrophoneMeter, OpenFailsWhereNoServerListens) {
    setenv("PULSE_SERVER", "unix:/nonexistent/schallwarte-meter-test", 1);
    meters::InputSource input;
    meters::MicrophoneMeter meter(input, 100);
    EXPECT_FALSE(meter.Open(""));
    EXPECT_FALSE(input.Error().empty());
    EXPECT_EQ(meter.Problem(), input.Error());
    EXPECT_FALSE(meter.Poll().level);
}

TEST(MicrophoneMeter, OpenGivesUpOnAServerThatNeverAnswers) {
    char pattern[] = "/tmp/schallwarte-meters-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const std::string path = (dir / "silent").string();
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    {
        setenv("PULSE_SERVER", ("unix:" + path).c_str(), 1);
        meters::InputSource input(500ms);
        meters::MicrophoneMeter meter(input, 100);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(meter.Open(""));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 450ms);
        EXPECT_LT(took, 2s);
        EXPECT_EQ(input.Error(), "the sound server does not answer");
    }
    close(listener);
    fs::remove_all(dir);
}

} // namespace
