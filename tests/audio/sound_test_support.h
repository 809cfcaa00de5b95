// Helpers for the sound tests: WAV analysis, a private working directory per
// test, environment overrides, a server that never answers, and a listener on
// the speaker's monitor.
#ifndef SCHALLWARTE_TESTS_AUDIO_SUPPORT_H
#define SCHALLWARTE_TESTS_AUDIO_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

double secondsSince(Clock::time_point start);

struct Wav {
    int rate = 0;
    int channels = 0;
    int format = 0;
    int64_t frames = 0;
    std::vector<float> mono; // channels mixed down
};

std::optional<Wav> readWav(const std::string &path);
void writeTone(const std::string &path, int rate, int channels, double frequency, double seconds,
               double amplitude = 0.5);

// The chunks of a RIFF file in order (empty when it is none), and the output
// of Python's own WAV reader on it.
struct Chunk {
    std::string id;
    std::string data;
};
std::vector<Chunk> riffChunks(const std::string &path);
const Chunk *findChunk(const std::vector<Chunk> &chunks, const std::string &id);
uint16_t formatTag(const std::vector<Chunk> &chunks); // 0 without a fmt chunk
// Exit status and "channels rate width frames" (or the error) from Python's wave.
std::pair<int, std::string> pythonWave(const std::string &path);

// Runs a shell command and returns its exit status and output.
std::pair<int, std::string> shell(const std::string &command);

// The stretch between the first and the last sample louder than threshold.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
};
std::optional<Stretch> loudStretch(const std::vector<float> &samples, float threshold);

// Frequency by counting zero crossings over the given part.
double dominantFrequency(const std::vector<float> &samples, int rate, Stretch part);
double dominantFrequency(const std::vector<float> &samples, int rate);

// Sends a command to the recorder; the reply text goes to *reply if given.
uint32_t mci(const std::string &command, std::string *reply = nullptr);

// Names and states of the files in the working directory.
struct FileState {
    uintmax_t size;
    int64_t modified;
    std::string content;
    bool operator==(const FileState &) const = default;
};
using DirectorySnapshot = std::map<std::string, FileState>;
DirectorySnapshot snapshot(const std::filesystem::path &dir = ".");
std::vector<std::string> captureFiles(const std::filesystem::path &dir = ".");

// Sets (or unsets) an environment variable for its lifetime.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A sound server address that cannot serve a recording or playback.
enum class Unusable {
    MissingSocket, // nothing listens there
    SilentSocket,  // takes the connection and never says a word
    NoDevices      // a real server without any input or output
};
const char *nameOf(Unusable kind);
inline std::ostream &operator<<(std::ostream &out, Unusable kind) {
    return out << nameOf(kind);
}

class UnusableServer {
  public:
    UnusableServer(Unusable kind, const std::filesystem::path &dir);
    ~UnusableServer();
    std::string address() const { return "unix:" + socket_.string(); }

  private:
    std::filesystem::path socket_;
    int listener_ = -1;
    pid_t server_ = -1;
};

// Records the speaker's monitor (what was played) on a thread of its own.
class SpeakerListener {
  public:
    SpeakerListener();
    ~SpeakerListener();
    bool started() const { return started_; }
    // Waits until it has heard this much, so nothing played later is missed.
    void waitForAudio(double seconds);
    std::vector<float> stop();

  private:
    void run();
    void *simple_ = nullptr;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<float> samples_;
    std::thread thread_;
};

constexpr int speakerRate = 48000;

// Each test runs in a fresh temporary working directory against the server
// named by PULSE_SERVER, and leaves no device open.
class SoundTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::filesystem::path dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

} // namespace audiotest

#endif
