// A recording's audio sits at its time on servers that do not keep their
// input busy: a plain server whose idle input (a null sink's monitor) is
// suspended, and the server as scripts/run.sh starts it. The test plays a
// tone into the default sink at a known time and looks for it in the file.
#include "recorder.h"
#include "sound_test_support.h"

#include <pulse/simple.h>

#include <cmath>
#include <csignal>
#include <fstream>

namespace fs = std::filesystem;
using namespace audiotest;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 48000;
constexpr double tolerance = 0.05; // seconds
constexpr double toneSeconds = 0.5;
constexpr float loud = 0.1f; // the tone is at 0.5; the idle monitor is exact zeros

const std::string openCapture = "open new type waveaudio alias capture";

std::string readAll(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sound server of the test's own, of the kind services.sh starts.
class Server {
  public:
    Server(const fs::path &dir, const std::string &kind) : dir_(dir) {
        const auto [status, output] =
            shell(std::string(SERVICES_SCRIPT) + " sound-only '" + dir_.string() + "' " + kind);
        const std::string env = readAll(dir_ / "env");
        const std::string key = "PULSE_SERVER=";
        if (status == 77) { // that server is not installed here
            missing_ = output;
            return;
        }
        if (status != 0 || env.find(key) == std::string::npos) {
            ADD_FAILURE() << output << env;
            return;
        }
        address_ = env.substr(env.find(key) + key.size());
        address_ = address_.substr(0, address_.find('\n'));
        std::ifstream(dir_ / "pulse.pid") >> pid_;
    }
    ~Server() { shell(std::string(SERVICES_SCRIPT) + " stop '" + dir_.string() + "'"); }
    bool started() const { return !address_.empty() && pid_ > 0; }
    const std::string &missing() const { return missing_; }
    const std::string &address() const { return address_; }
    void signal(int number) const { ::kill(pid_, number); }

  private:
    fs::path dir_;
    std::string address_;
    std::string missing_;
    pid_t pid_ = 0;
};

// Plays a 1 kHz tone into the default sink with a short buffer; returns
// when its first sample sounds, or nothing when it could not play.
std::optional<Clock::time_point> playTone(double seconds, double amplitude = 0.5) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, 1};
    const uint32_t fragment = static_cast<uint32_t>(rate / 100 * sizeof(float)); // 10 ms
    const pa_buffer_attr attr{static_cast<uint32_t>(-1), 2 * fragment, static_cast<uint32_t>(-1),
                              fragment, static_cast<uint32_t>(-1)};
    int error = 0;
    pa_simple *player = pa_simple_new(nullptr, "onset test", PA_STREAM_PLAYBACK, nullptr, "tone",
                                      &spec, nullptr, &attr, &error);
    if (!player)
        return std::nullopt;
    std::vector<float> tone(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * 1000.0 * double(i) / rate));
    const std::size_t chunk = rate / 100;
    Clock::time_point first;
    bool ok = true;
    for (std::size_t at = 0; ok && at < tone.size(); at += chunk) {
        const auto written = Clock::now();
        ok = pa_simple_write(player, tone.data() + at,
                             std::min(chunk, tone.size() - at) * sizeof(float), &error) == 0;
        if (at == 0) {
            // Sounds once what is ahead of it in the server has been played.
            const pa_usec_t latency = pa_simple_get_latency(player, &error);
            first = written + std::chrono::microseconds(latency);
        }
    }
    ok = ok && pa_simple_drain(player, &error) == 0;
    pa_simple_free(player);
    if (!ok)
        return std::nullopt;
    return first;
}

struct Case {
    const char *name;
    const char *server; // a services.sh kind
    double stall;       // seconds the server is stopped right after "record"
    double preRoll;     // seconds
    double toneAfter;   // seconds after "record" (after the stall ended)
    double recordFor;   // seconds from "record" to "stop"
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class OnsetTest : public SoundTest, public ::testing::WithParamInterface<Case> {
  protected:
    void TearDown() override {
        RecorderSetPreRoll(0);
        SoundTest::TearDown();
    }
};

// What the server did not deliver is silence of its length: the file lasts
// from "record" to "stop" (plus the pre-roll), and a tone played at a known
// time after "record" sits at that offset.
TEST_P(OnsetTest, ToneSitsAtItsTimeAndTheFileLastsTheRecording) {
    const Case c = GetParam();
    Server server(dir() / "server", c.server);
    if (!server.missing().empty())
        GTEST_SKIP() << server.missing();
    ASSERT_TRUE(server.started());
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    fs::create_directory(dir() / "work");
    fs::current_path(dir() / "work");
    if (c.preRoll > 0) {
        RecorderSetPreRoll(c.preRoll);
        std::this_thread::sleep_for(Seconds(c.preRoll + 0.3));
    }

    ASSERT_EQ(mci(openCapture), 0u);
    const auto recorded = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    const double preRoll = RecorderLastPreRoll();
    if (c.stall > 0) {
        server.signal(SIGSTOP);
        std::this_thread::sleep_for(Seconds(c.stall));
        server.signal(SIGCONT);
        // A null sink that was stopped makes up for the time on its clock
        // with the next stream played, as fast as that stream writes: a
        // moment of silence lets it catch up before the tone, which it then
        // plays at its time.
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(playTone(0.05, 0.0));
    }
    std::this_thread::sleep_until(
        recorded + std::chrono::duration_cast<Clock::duration>(Seconds(c.toneAfter)));
    const auto played = playTone(toneSeconds);
    ASSERT_TRUE(played) << "the tone could not be played";
    std::this_thread::sleep_until(
        recorded + std::chrono::duration_cast<Clock::duration>(Seconds(c.recordFor)));
    ASSERT_EQ(mci("stop capture"), 0u);
    const double recordedFor = secondsSince(recorded);
    const auto saving = Clock::now();
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    EXPECT_LT(secondsSince(saving), 0.1) << "the save waited for audio an idle input never sends";
    ASSERT_EQ(mci("close capture"), 0u);

    EXPECT_NEAR(preRoll, c.preRoll, 0.001) << "the pre-roll buffer had filled";
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    const double length = double(wav->frames) / rate;
    const auto tone = loudStretch(wav->mono, loud);
    ASSERT_TRUE(tone) << "no tone in a file of " << length << " s";
    const double onset = double(tone->begin) / rate;
    const double expected = preRoll + Seconds(*played - recorded).count();
    RecordProperty("length", std::to_string(length));
    RecordProperty("onset", std::to_string(onset - expected));
    std::printf("[ figures  ] %s: length %.3f s of %.3f s, tone at %.3f s of %.3f s\n", c.name,
                length, preRoll + recordedFor, onset, expected);
    EXPECT_NEAR(length, preRoll + recordedFor, tolerance);
    EXPECT_NEAR(onset, expected, tolerance);
    EXPECT_NEAR(double(tone->length()) / rate, toneSeconds, tolerance) << "the tone was cut";
    EXPECT_GE(RecorderLastSavedAudio(), toneSeconds - tolerance);
    fs::current_path(dir());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OnsetTest,
    ::testing::Values(Case{"plain_suspended", "plain", 0, 0, 2.5, 3.5},
                      Case{"plain_suspended_preroll", "plain", 0, 1.0, 2.5, 3.5},
                      Case{"plain_stalled_half_a_second", "plain", 0.5, 0, 2.5, 3.5},
                      Case{"plain_stalled_two_seconds", "plain", 2.0, 0, 2.5, 3.5},
                      Case{"plain_stalled_two_seconds_preroll", "plain", 2.0, 1.0, 2.5, 3.5},
                      Case{"default_suspended", "default", 0, 0, 2.5, 3.5},
                      // Where PipeWire is installed (skipped where it is not).
                      Case{"pipewire_suspended", "pipewire", 0, 0, 2.5, 3.5}),
    [](const auto &info) { return std::string(info.param.name); });

class SilentInputTest : public SoundTest {};

// Nothing plays, so the idle input delivers nothing at all: the file is
// silence as long as the recording, the recorder says it heard nothing, and
// "save" does not wait for audio that is not on its way.
TEST_F(SilentInputTest, RecordingIsSilenceOfItsLengthAndSaysSo) {
    Server server(dir() / "server", "plain");
    ASSERT_TRUE(server.started());
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    fs::create_directory(dir() / "work");
    fs::current_path(dir() / "work");

    ASSERT_EQ(mci(openCapture), 0u);
    const auto recorded = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(mci("stop capture"), 0u);
    const double recordedFor = secondsSince(recorded);
    const auto saving = Clock::now();
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    EXPECT_LT(secondsSince(saving), 0.1) << "the save waited for audio an idle input never sends";
    ASSERT_EQ(mci("close capture"), 0u);

    EXPECT_EQ(RecorderLastSavedAudio(), 0.0);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(double(wav->frames) / rate, recordedFor, tolerance);
    EXPECT_FALSE(loudStretch(wav->mono, 1.0f / 32768)) << "the silence holds a sound";
    fs::current_path(dir());
}

} // namespace
