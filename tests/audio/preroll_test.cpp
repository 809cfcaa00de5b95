// Pre-trigger audio against a real sound server of the test's own (its
// input a 1 kHz sine at half of full scale that a test can switch off and
// on), and the recorder and the microphone meter on the one capture stream.
#include "input_source.h"
#include "microphone_meter.h"
#include "recorder.h"
#include "shared_input.h"
#include "sound_test_support.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

namespace fs = std::filesystem;
using namespace audiotest;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 48000;
constexpr double timingTolerance = 0.05; // seconds
constexpr float loud = 0.25f;            // the sine is at 0.5

const std::string openCapture = "open new type waveaudio alias capture";

std::string readAll(const fs::path &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double lengthOf(const Wav &wav) {
    return static_cast<double>(wav.frames) / wav.rate;
}

// The bext time reference: samples since local midnight of the first sample.
int64_t timeReference(const std::string &path) {
    const auto chunks = riffChunks(path);
    const Chunk *bext = findChunk(chunks, "bext");
    if (!bext || bext->data.size() < 346)
        return -1;
    uint32_t low = 0, high = 0;
    std::memcpy(&low, bext->data.data() + 338, 4);
    std::memcpy(&high, bext->data.data() + 342, 4);
    return (int64_t(high) << 32) | low;
}

// Seconds since local midnight of a wall clock time.
double sinceMidnight(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    std::tm local{};
    localtime_r(&seconds, &local);
    const double fraction =
        std::chrono::duration<double>(since - std::chrono::seconds(seconds)).count();
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec + fraction;
}

// Listens to the shared stream and notes when the tone came on, by the
// stream's own clock: the moment every consumer's audio is placed by.
class OnsetWatch : public sound::SampleConsumer {
  public:
    OnsetWatch() { EXPECT_EQ(sound::attachInput(*this, sound::Clock::now() + 1s), 0u); }
    ~OnsetWatch() override { sound::detachInput(*this); }
    void onSamples(const sound::SampleBlock &block) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < block.frames && !onset_; ++i) {
            if (std::abs(block.samples[i]) > loud * 32768)
                onset_ = block.captured + std::chrono::microseconds(int64_t(i) * 1000000 / rate);
        }
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        onset_.reset();
    }
    // Waits until the tone has come on; returns when it did.
    std::optional<sound::Clock::time_point> wait(std::chrono::milliseconds longest) {
        const auto until = sound::Clock::now() + longest;
        while (sound::Clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (onset_)
                    return onset_;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::optional<sound::Clock::time_point> onset_;
};

class PreRollTest : public SoundTest {
  protected:
    void SetUp() override {
        SoundTest::SetUp();
        startServer();
    }
    void TearDown() override {
        RecorderSetPreRoll(0);
        mci("close capture"); // while its server still answers
        // Before SoundTest's TearDown removes the directory with its process id.
        stopServer();
        server_.reset();
        SoundTest::TearDown();
    }

    void startServer() {
        const auto [status, output] =
            shell(std::string(SERVICES_SCRIPT) + " sound-only '" + (dir() / "svc").string() + "'");
        ASSERT_EQ(status, 0) << output;
        const std::string env = readAll(dir() / "svc" / "env");
        const std::string key = "PULSE_SERVER=";
        ASSERT_NE(env.find(key), std::string::npos) << env;
        std::string address = env.substr(env.find(key) + key.size());
        address = address.substr(0, address.find('\n'));
        server_.reset();
        server_ = std::make_unique<ScopedEnv>("PULSE_SERVER", address.c_str());
    }
    void stopServer() {
        shell(std::string(SERVICES_SCRIPT) + " stop '" + (dir() / "svc").string() + "'");
    }
    void pactl(const std::string &arguments) {
        const auto [status, output] = shell("pactl " + arguments);
        ASSERT_EQ(status, 0) << output;
    }
    void toneOff() { pactl("unload-module module-sine"); }
    void toneOn() { pactl("load-module module-sine sink=micsink frequency=1000"); }

    std::unique_ptr<ScopedEnv> server_;
};

struct Onset {
    double preRoll;     // seconds
    double recordAfter; // after the tone came on
    double recordFor;   // from record to stop
};

void PrintTo(const Onset &c, std::ostream *os) {
    *os << "pre-roll " << c.preRoll << " s, record " << c.recordAfter << " s after the onset";
}

class ToneOnset : public PreRollTest, public ::testing::WithParamInterface<Onset> {};

// The file begins pre-roll seconds before its "record": the tone's onset
// sits where the stream heard it, the length is pre-roll plus record to
// stop, and the bext time reference names the first sample.
TEST_P(ToneOnset, SitsAtItsPlaceInTheFile) {
    const Onset c = GetParam();
    toneOff();
    RecorderSetPreRoll(c.preRoll);
    OnsetWatch watch;
    ASSERT_EQ(mci(openCapture), 0u);
    std::this_thread::sleep_for(std::chrono::duration<double>(c.preRoll + 0.5));
    watch.forget();
    toneOn();
    const auto onset = watch.wait(3000ms);
    ASSERT_TRUE(onset) << "the tone never came on";
    std::this_thread::sleep_until(*onset + std::chrono::duration_cast<sound::Clock::duration>(
                                               std::chrono::duration<double>(c.recordAfter)));
    const auto recorded = sound::Clock::now();
    const auto recordedWall = std::chrono::system_clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    const double got = RecorderLastPreRoll();
    std::this_thread::sleep_until(recorded + std::chrono::duration_cast<sound::Clock::duration>(
                                                 std::chrono::duration<double>(c.recordFor)));
    ASSERT_EQ(mci("stop capture"), 0u);
    const double recordedFor =
        std::chrono::duration<double>(sound::Clock::now() - recorded).count();
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);

    EXPECT_NEAR(got, c.preRoll, 0.001) << "the buffer had filled";
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), c.preRoll + recordedFor, timingTolerance);
    const auto tone = loudStretch(wav->mono, loud);
    ASSERT_TRUE(tone);
    const double heard = std::chrono::duration<double>(recorded - *onset).count();
    const double expected = std::max(0.0, c.preRoll - heard);
    EXPECT_NEAR(double(tone->begin) / rate, expected, timingTolerance)
        << "the tone came on " << heard << " s before record";
    const double reference = double(timeReference("Laerm-1.wav")) / rate;
    EXPECT_NEAR(std::fmod(sinceMidnight(recordedWall) - c.preRoll + 86400, 86400), reference,
                timingTolerance);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneOnset,
                         ::testing::Values(Onset{2, 0, 1.5}, Onset{2, 1.5, 1.5},
                                           Onset{0, 0.2, 1.5}),
                         [](const auto &info) {
                             const Onset &c = info.param;
                             return "PreRoll" + std::to_string(int(c.preRoll * 10)) +
                                    "dsRecordAfter" + std::to_string(int(c.recordAfter * 10)) +
                                    "ds";
                         });

// A pre-roll of 0 gives the file a recorder without pre-roll makes: the
// same chunks in the same order, the same length rule.
TEST_F(PreRollTest, ZeroGivesTheUsualFile) {
    RecorderSetPreRoll(1);
    RecorderSetPreRoll(0);
    ASSERT_EQ(mci(openCapture), 0u);
    const auto recorded = audiotest::Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(mci("stop capture"), 0u);
    const double elapsed = secondsSince(recorded);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    EXPECT_EQ(RecorderLastPreRoll(), 0);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), elapsed, timingTolerance);
    std::vector<std::string> ids;
    std::size_t total = 12;
    for (const Chunk &chunk : riffChunks("Laerm-1.wav")) {
        ids.push_back(chunk.id);
        total += 8 + chunk.data.size();
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"fmt ", "bext", "data"}));
    EXPECT_EQ(findChunk(riffChunks("Laerm-1.wav"), "data")->data.size(),
              std::size_t(wav->frames) * 2);
    EXPECT_EQ(fs::file_size("Laerm-1.wav"), total) << "nothing but the three chunks";
}

// A resume after a pause adds nothing: the resumed stretch starts at the
// resume, and only the recording's start has the pre-roll.
TEST_F(PreRollTest, PauseAndResumeAddNothing) {
    RecorderSetPreRoll(1);
    ASSERT_EQ(mci(openCapture), 0u);
    std::this_thread::sleep_for(1500ms);
    double recorded = 0;
    for (const char *resume : {"record capture", "record capture"}) {
        const auto from = audiotest::Clock::now();
        ASSERT_EQ(mci(resume), 0u);
        std::this_thread::sleep_for(700ms);
        ASSERT_EQ(mci("pause capture"), 0u);
        recorded += secondsSince(from);
        std::this_thread::sleep_for(700ms);
    }
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    EXPECT_NEAR(RecorderLastPreRoll(), 1, 0.001);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), 1 + recorded, timingTolerance);
}

// How long the server is away: a moment (the stream reconnects), or longer
// than the stream waits for it (the buffer starts a new one).
class ServerAway : public PreRollTest, public ::testing::WithParamInterface<int> {};

// Buffering goes on while no device is open, comes back by itself after
// the server was away, and the next recording has its pre-roll again.
TEST_P(ServerAway, BufferingResumesByItself) {
    RecorderSetPreRoll(1);
    std::this_thread::sleep_for(1500ms);
    stopServer();
    std::this_thread::sleep_for(std::chrono::seconds(GetParam()));
    const auto opened = audiotest::Clock::now();
    EXPECT_EQ(mci(openCapture), RECORDER_ERR_NO_SERVER) << "as without the pre-roll";
    EXPECT_LT(secondsSince(opened), 0.6);
    ASSERT_NO_FATAL_FAILURE(startServer());
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(mci(openCapture), 0u);
    const auto recorded = audiotest::Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    EXPECT_NEAR(RecorderLastPreRoll(), 1, 0.001);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(mci("stop capture"), 0u);
    const double elapsed = secondsSince(recorded);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), 1 + elapsed, timingTolerance);
    const auto tone = loudStretch(wav->mono, loud);
    ASSERT_TRUE(tone);
    EXPECT_LT(double(tone->begin) / rate, 0.01) << "the pre-roll holds the input, not silence";
}

INSTANTIATE_TEST_SUITE_P(Seconds, ServerAway, ::testing::Values(1, 32),
                         [](const auto &info) { return std::to_string(info.param) + "s"; });

// Right after the pre-roll is set the buffer holds less, and the recording
// says how much it got.
TEST_F(PreRollTest, RecordingRightAfterTheStartGetsWhatTheBufferHolds) {
    RecorderSetPreRoll(5);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(mci(openCapture), 0u);
    ASSERT_EQ(mci("record capture"), 0u);
    const double got = RecorderLastPreRoll();
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    EXPECT_GT(got, 0.5);
    EXPECT_LT(got, 1.2);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), got + 0.5, 0.1);
}

// The smallest stretch of 10 ms windows in which the sine is missing.
int quietWindows(const std::vector<float> &samples) {
    int quiet = 0;
    for (std::size_t at = 0; at + rate / 100 <= samples.size(); at += rate / 100) {
        float peak = 0;
        for (std::size_t i = at; i < at + rate / 100; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        quiet += peak < loud;
    }
    return quiet;
}

// The meter comes and goes during a recording on the same stream: its
// ticks keep coming, and the file neither loses nor gains a sample.
TEST_F(PreRollTest, MeterAndRecorderShareTheStream) {
    ASSERT_EQ(mci(openCapture), 0u);
    const auto recorded = audiotest::Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(500ms);
    std::vector<double> ticks;
    {
        meters::InputSource input;
        meters::MicrophoneMeter meter(input, 100);
        ASSERT_TRUE(meter.Open("")) << input.Error();
        meter.Poll();
        for (int i = 0; i < 6; ++i) {
            std::this_thread::sleep_for(500ms);
            ticks.push_back(meter.Poll().level.value_or(-1));
        }
        meter.Close();
    }
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(mci("stop capture"), 0u);
    const double elapsed = secondsSince(recorded);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    for (double tick : ticks)
        EXPECT_NEAR(tick, 100 - 6.02, 0.25);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), elapsed, timingTolerance);
    EXPECT_LE(quietWindows(wav->mono), 1) << "the first block may start late, nothing else";
}

struct Change {
    double before; // pre-roll when the recording starts
    double during; // set while it runs
};

void PrintTo(const Change &c, std::ostream *os) {
    *os << c.before << " s, then " << c.during << " s";
}

class ChangeWhileRecording : public PreRollTest, public ::testing::WithParamInterface<Change> {};

// A recording under way keeps the pre-roll it began with and loses nothing
// when the buffer lets go of the stream or takes it up.
TEST_P(ChangeWhileRecording, LeavesTheRecordingAsItIs) {
    const Change c = GetParam();
    RecorderSetPreRoll(c.before);
    std::this_thread::sleep_for(std::chrono::duration<double>(c.before + 0.5));
    ASSERT_EQ(mci(openCapture), 0u);
    const auto recorded = audiotest::Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(700ms);
    RecorderSetPreRoll(c.during);
    std::this_thread::sleep_for(700ms);
    ASSERT_EQ(mci("stop capture"), 0u);
    const double elapsed = secondsSince(recorded);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    EXPECT_NEAR(RecorderLastPreRoll(), c.before, 0.001);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), c.before + elapsed, timingTolerance);
    EXPECT_LE(quietWindows(wav->mono), c.before > 0 ? 0 : 1) << "a gap in the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeWhileRecording,
                         ::testing::Values(Change{1, 0}, Change{0, 2}, Change{1, 3}),
                         [](const auto &info) {
                             return "From" + std::to_string(int(info.param.before)) + "To" +
                                    std::to_string(int(info.param.during));
                         });

} // namespace
