// The player against the real sound server: what it plays is heard on the
// monitor of the default sink "speaker".
#include "player.h"
#include "sound_test_support.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace audiotest;
using namespace std::chrono_literals;

namespace {

constexpr double blockingTolerance = 0.1; // seconds
constexpr float loud = 0.1f;
constexpr double alertFrequency = 880;

// Plays a file while listening to the speaker; returns what was heard.
struct Heard {
    int result = -1;
    double blocked = 0;
    std::vector<float> samples;
};

Heard playAndListen(const char *fileName) {
    SpeakerListener listener;
    EXPECT_TRUE(listener.started()) << "cannot record speaker.monitor";
    listener.waitForAudio(0.2);
    Heard heard;
    const auto started = Clock::now();
    heard.result = sndPlaySoundA(fileName, 0);
    heard.blocked = secondsSince(started);
    std::this_thread::sleep_for(300ms); // the monitor lags a little
    heard.samples = listener.stop();
    return heard;
}

struct Played {
    const char *name;
    int rate;
    int channels;
    double frequency;
    double seconds;
};

std::ostream &operator<<(std::ostream &out, const Played &p) {
    return out << p.name;
}

class PlayerFileTest : public SoundTest, public ::testing::WithParamInterface<Played> {};

TEST_P(PlayerFileTest, PlaysTheFileToItsEndAndReturnsThen) {
    const auto &p = GetParam();
    writeTone("tone.wav", p.rate, p.channels, p.frequency, p.seconds);
    const Heard heard = playAndListen("tone.wav");

    EXPECT_NE(heard.result, 0);
    EXPECT_NEAR(heard.blocked, p.seconds, blockingTolerance);
    const auto stretch = loudStretch(heard.samples, loud);
    ASSERT_TRUE(stretch) << "nothing was heard on the speaker";
    EXPECT_NEAR(double(stretch->length()) / speakerRate, p.seconds, blockingTolerance);
    EXPECT_NEAR(dominantFrequency(heard.samples, speakerRate, *stretch), p.frequency,
                p.frequency * 0.03);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerFileTest,
                         ::testing::Values(Played{"mono_48k", 48000, 1, 440, 1.0},
                                           Played{"stereo_44k", 44100, 2, 660, 0.6}),
                         [](const auto &info) { return std::string(info.param.name); });

struct Unplayable {
    const char *name;
    void (*make)();
    const char *fileName;
};

void noFile() {}
void notAWav() {
    std::ofstream("bad.wav") << "RIFF but not really a sound file at all";
}
void emptyWav() {
    writeTone("bad.wav", 48000, 1, 440, 0);
}

void directory() {
    fs::create_directory("Laerm-1.wav");
}

std::ostream &operator<<(std::ostream &out, const Unplayable &u) {
    return out << u.name;
}

class PlayerAlertTest : public SoundTest, public ::testing::WithParamInterface<Unplayable> {};

TEST_P(PlayerAlertTest, PlaysTheAlertInsteadAndReturnsZero) {
    GetParam().make();
    const Heard heard = playAndListen(GetParam().fileName);

    EXPECT_EQ(heard.result, 0);
    EXPECT_LT(heard.blocked, 0.3 + blockingTolerance);
    const auto stretch = loudStretch(heard.samples, loud);
    ASSERT_TRUE(stretch) << "the alert was not heard";
    const double length = double(stretch->length()) / speakerRate;
    EXPECT_GT(length, 0.15);
    EXPECT_LT(length, 0.35);
    EXPECT_NEAR(dominantFrequency(heard.samples, speakerRate, *stretch), alertFrequency,
                alertFrequency * 0.03);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayerAlertTest,
                         ::testing::Values(Unplayable{"missing", noFile, "Laerm-1.wav"},
                                           Unplayable{"not_a_wav", notAWav, "bad.wav"},
                                           Unplayable{"no_frames", emptyWav, "bad.wav"},
                                           Unplayable{"directory", directory, "Laerm-1.wav"},
                                           Unplayable{"null_name", noFile, nullptr}),
                         [](const auto &info) { return std::string(info.param.name); });

// A FIFO at the name: nothing is played from it, and no writer is waited for.
class PlayerFifoTest : public SoundTest {};

TEST_F(PlayerFifoTest, FifoAtTheNameDoesNotHoldThePlayer) {
    ASSERT_EQ(mkfifo("Laerm-1.wav", 0644), 0);
    // Should the player wait for a writer after all, one comes after a while,
    // so the test fails instead of hanging.
    std::thread writer([] {
        std::this_thread::sleep_for(2s);
        const int fd = open("Laerm-1.wav", O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    });
    const Heard heard = playAndListen("Laerm-1.wav");
    writer.join();

    EXPECT_EQ(heard.result, 0);
    EXPECT_LT(heard.blocked, 0.3 + blockingTolerance);
    const auto stretch = loudStretch(heard.samples, loud);
    ASSERT_TRUE(stretch) << "the alert was not heard";
    EXPECT_NEAR(dominantFrequency(heard.samples, speakerRate, *stretch), alertFrequency,
                alertFrequency * 0.03);
}

class PlayerNoServerTest : public SoundTest, public ::testing::WithParamInterface<Unusable> {};

TEST_P(PlayerNoServerTest, ReturnsZeroWithinAboutASecond) {
    writeTone("tone.wav", 48000, 1, 440, 3.0);
    UnusableServer unusable(GetParam(), dir());
    ScopedEnv server("PULSE_SERVER", unusable.address().c_str());

    for (const char *file : {"tone.wav", "missing.wav"}) {
        SCOPED_TRACE(file);
        const auto started = Clock::now();
        EXPECT_EQ(sndPlaySoundA(file, 0), 0);
        EXPECT_LT(secondsSince(started), 1.2);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayerNoServerTest,
                         ::testing::Values(Unusable::MissingSocket, Unusable::SilentSocket,
                                           Unusable::NoDevices),
                         [](const auto &info) { return std::string(nameOf(info.param)); });

} // namespace
