#include "sound_test_support.h"

#include "recorder.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace audiotest {

double secondsSince(Clock::time_point start) {
    return Seconds(Clock::now() - start).count();
}

std::optional<Wav> readWav(const std::string &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    Wav wav{info.samplerate, info.channels, info.format, info.frames, {}};
    std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    wav.mono.resize(static_cast<std::size_t>(read));
    for (std::size_t i = 0; i < wav.mono.size(); ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c)
            sum += frames[i * info.channels + c];
        wav.mono[i] = sum / static_cast<float>(info.channels);
    }
    return wav;
}

std::vector<Chunk> riffChunks(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Chunk> chunks;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return chunks;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = size << 8 | static_cast<unsigned char>(bytes[at + 4 + i]);
        chunks.push_back({bytes.substr(at, 4), bytes.substr(at + 8, size)});
        at += 8 + size + (size & 1);
    }
    return chunks;
}

const Chunk *findChunk(const std::vector<Chunk> &chunks, const std::string &id) {
    for (const auto &chunk : chunks)
        if (chunk.id == id)
            return &chunk;
    return nullptr;
}

uint16_t formatTag(const std::vector<Chunk> &chunks) {
    const Chunk *format = findChunk(chunks, "fmt ");
    if (!format || format->data.size() < 2)
        return 0;
    return static_cast<uint16_t>(static_cast<unsigned char>(format->data[0]) |
                                 static_cast<unsigned char>(format->data[1]) << 8);
}

std::pair<int, std::string> shell(const std::string &command) {
    std::string output;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, output};
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::pair<int, std::string> pythonWave(const std::string &path) {
    return shell("python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
                 "print(w.getnchannels(), w.getframerate(), w.getsampwidth(), w.getnframes())' '" +
                 path + "'");
}

void writeTone(const std::string &path, int rate, int channels, double frequency, double seconds,
               double amplitude) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] =
                static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

std::optional<Stretch> loudStretch(const std::vector<float> &samples, float threshold) {
    std::optional<Stretch> stretch;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) < threshold)
            continue;
        if (!stretch)
            stretch = Stretch{i, i + 1};
        stretch->end = i + 1;
    }
    return stretch;
}

double dominantFrequency(const std::vector<float> &samples, int rate, Stretch part) {
    std::size_t crossings = 0;
    for (std::size_t i = part.begin + 1; i < part.end; ++i)
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    const double seconds = static_cast<double>(part.length()) / rate;
    return seconds > 0 ? crossings / 2.0 / seconds : 0;
}

double dominantFrequency(const std::vector<float> &samples, int rate) {
    return dominantFrequency(samples, rate, Stretch{0, samples.size()});
}

uint32_t mci(const std::string &command, std::string *reply) {
    char buffer[128];
    const uint32_t code = mciSendStringA(command.c_str(), buffer, sizeof buffer, 0);
    if (reply)
        *reply = buffer;
    return code;
}

DirectorySnapshot snapshot(const fs::path &dir) {
    DirectorySnapshot files;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const auto modified = entry.last_write_time().time_since_epoch().count();
        if (entry.is_directory()) {
            files[entry.path().filename().string() + "/"] = FileState{0, modified, {}};
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        files[entry.path().filename().string()] = FileState{
            entry.file_size(), entry.last_write_time().time_since_epoch().count(), content.str()};
    }
    return files;
}

std::vector<std::string> captureFiles(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".Laerm-capture-") && name.ends_with(".wav"))
            names.push_back(name);
    }
    return names;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = std::getenv(name))
        old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

const char *nameOf(Unusable kind) {
    switch (kind) {
    case Unusable::MissingSocket:
        return "missing_socket";
    case Unusable::SilentSocket:
        return "silent_socket";
    case Unusable::NoDevices:
        return "no_devices";
    }
    return "?";
}

namespace {

int listenSilently(const fs::path &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    return fd;
}

// A server loaded with nothing but its socket: no sink, no source.
pid_t startBareServer(const fs::path &dir, const fs::path &socket) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    const auto script = dir / "bare.pa";
    std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket.string() << "\n";
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1",
               "--disallow-exit", "-n", "-F", script.c_str(), "--use-pid-file=no", nullptr);
        _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!fs::exists(socket) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(socket)) << "the bare sound server did not start";
    return pid;
}

} // namespace

UnusableServer::UnusableServer(Unusable kind, const fs::path &dir)
    : socket_(dir / "unusable-socket") {
    if (kind == Unusable::SilentSocket)
        listener_ = listenSilently(socket_);
    else if (kind == Unusable::NoDevices)
        server_ = startBareServer(dir / "bare-server", socket_);
}

UnusableServer::~UnusableServer() {
    if (listener_ >= 0)
        close(listener_);
    if (server_ > 0) {
        kill(server_, SIGKILL);
        waitpid(server_, nullptr, 0);
    }
    unlink(socket_.c_str());
}

SpeakerListener::SpeakerListener() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, speakerRate, 1};
    int error = 0;
    simple_ = pa_simple_new(nullptr, "speaker listener", PA_STREAM_RECORD, "speaker.monitor",
                            "listen", &spec, nullptr, nullptr, &error);
    started_ = simple_ != nullptr;
    if (started_)
        thread_ = std::thread([this] { run(); });
}

SpeakerListener::~SpeakerListener() {
    stop();
}

void SpeakerListener::run() {
    std::vector<float> chunk(speakerRate / 100);
    while (!stopping_) {
        int error = 0;
        if (pa_simple_read(static_cast<pa_simple *>(simple_), chunk.data(),
                           chunk.size() * sizeof(float), &error) < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
    }
}

void SpeakerListener::waitForAudio(double seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (samples_.size() >= static_cast<std::size_t>(seconds * speakerRate))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<float> SpeakerListener::stop() {
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    if (simple_) {
        pa_simple_free(static_cast<pa_simple *>(simple_));
        simple_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

void SoundTest::SetUp() {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
        << "PULSE_SERVER is not set: start the sound server with tests/harness/services.sh "
           "start DIR and source DIR/env";
    previous_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "sound-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
}

void SoundTest::TearDown() {
    mci("close capture");
    if (!previous_.empty())
        fs::current_path(previous_);
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

} // namespace audiotest
