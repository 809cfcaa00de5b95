// The recorder against the real sound server: its input carries a 1 kHz sine.
#include "recorder.h"
#include "sound_test_support.h"

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace audiotest;
using namespace std::chrono_literals;

namespace {

constexpr int rate = 48000;
constexpr double inputFrequency = 1000;
constexpr double lengthTolerance = 0.1; // seconds
constexpr double tickBound = 0.6;       // "less than a tick", with a margin for a loaded machine

const std::string openCapture = "open new type waveaudio alias capture";

void expectTone(const Wav &wav) {
    EXPECT_EQ(wav.rate, rate);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    EXPECT_NEAR(dominantFrequency(wav.mono, rate), inputFrequency, inputFrequency * 0.05);
}

double lengthOf(const Wav &wav) {
    return static_cast<double>(wav.frames) / wav.rate;
}

double soxLength(const std::string &file) {
    const auto [status, output] = shell("sox '" + file + "' -n stat");
    EXPECT_EQ(status, 0) << output;
    const auto at = output.find("Length (seconds):");
    return at == std::string::npos ? -1 : std::stod(output.substr(at + 17));
}

class RecorderTest : public SoundTest {};

TEST_F(RecorderTest, RecordingHoldsTheInputForTheTimeBetweenRecordAndStop) {
    ASSERT_EQ(mci(openCapture), 0u);
    const auto started = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(2s); // the caller is blocked; capture goes on
    const double elapsed = secondsSince(started);
    ASSERT_EQ(mci("stop capture"), 0u);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);

    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_NEAR(lengthOf(*wav), elapsed, lengthTolerance);
    EXPECT_TRUE(captureFiles().empty());
    EXPECT_EQ(formatTag(riffChunks("Laerm-1.wav")), 1);
    const auto [waveStatus, wave] = pythonWave("Laerm-1.wav");
    EXPECT_EQ(waveStatus, 0) << wave;
}

TEST_F(RecorderTest, PauseLeavesItsStretchOut) {
    ASSERT_EQ(mci(openCapture), 0u);
    auto segment = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1s);
    double recorded = secondsSince(segment);
    ASSERT_EQ(mci("pause capture"), 0u);
    std::this_thread::sleep_for(1s);
    segment = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1s);
    recorded += secondsSince(segment);
    ASSERT_EQ(mci("stop capture"), 0u);
    ASSERT_EQ(mci("save capture Laerm-2.wav"), 0u);

    const auto wav = readWav("Laerm-2.wav");
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_NEAR(lengthOf(*wav), recorded, lengthTolerance);
}

TEST_F(RecorderTest, RecordWhileRecordingAndPauseWhilePausedChangeNothing) {
    ASSERT_EQ(mci(openCapture), 0u);
    auto segment = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(500ms);
    double recorded = secondsSince(segment);
    ASSERT_EQ(mci("pause capture"), 0u);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(mci("pause capture"), 0u);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(mci("save capture out.wav"), 0u);

    const auto wav = readWav("out.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), recorded, lengthTolerance);
}

// A recording is only removed once it is saved: close keeps one that holds
// audio where a rescued recording is looked for, and drops an empty one.
TEST_F(RecorderTest, CloseWithoutSaveKeepsARecordingThatHoldsAudio) {
    ASSERT_EQ(mci(openCapture), 0u);
    ASSERT_EQ(mci("close capture"), 0u);
    EXPECT_TRUE(snapshot().empty());

    ASSERT_EQ(mci(openCapture), 0u);
    const auto started = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(500ms);
    const double elapsed = secondsSince(started);
    ASSERT_EQ(mci("close capture"), 0u);
    const auto files = captureFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(snapshot().size(), 1u);
    const auto [status, wave] = pythonWave(files[0]);
    EXPECT_EQ(status, 0) << wave;
    const auto wav = readWav(files[0]);
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_NEAR(lengthOf(*wav), elapsed, lengthTolerance);
}

TEST_F(RecorderTest, SavedRecordingFollowsTheUmask) {
    const struct {
        mode_t mask;
        mode_t mode;
    } rows[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.mask);
        const mode_t previous = umask(row.mask);
        ASSERT_EQ(mci(openCapture), 0u);
        ASSERT_EQ(mci("record capture"), 0u);
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(mci("stop capture"), 0u);
        ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
        ASSERT_EQ(mci("close capture"), 0u);
        umask(previous);
        struct stat st {};
        ASSERT_EQ(stat("Laerm-1.wav", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, row.mode);
        fs::remove("Laerm-1.wav");
    }
}

// What stands at a name when the recording is saved, put there by the test.
enum class Occupant { File, Directory, Fifo, DanglingLink };

void occupy(const std::string &name, Occupant occupant) {
    switch (occupant) {
    case Occupant::File:
        std::ofstream(name) << "another program's recording";
        break;
    case Occupant::Directory:
        fs::create_directory(name);
        break;
    case Occupant::Fifo:
        ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
        break;
    case Occupant::DanglingLink:
        fs::create_symlink("nowhere.wav", name);
        break;
    }
}

// Still there and as it was; no read that a FIFO would hold up.
void expectUntouched(const std::string &name, Occupant occupant) {
    const auto status = fs::symlink_status(name);
    switch (occupant) {
    case Occupant::File: {
        ASSERT_TRUE(fs::is_regular_file(status));
        std::ifstream in(name);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "another program's recording");
        break;
    }
    case Occupant::Directory:
        EXPECT_TRUE(fs::is_directory(status));
        break;
    case Occupant::Fifo:
        EXPECT_TRUE(fs::is_fifo(status));
        break;
    case Occupant::DanglingLink:
        ASSERT_TRUE(fs::is_symlink(status));
        EXPECT_EQ(fs::read_symlink(name), "nowhere.wav");
        break;
    }
}

// Two copies of the program in one directory: the name chosen at the start
// may be taken when the recording is saved. Nothing is replaced; the
// recording takes the next free number and the reply names it.
TEST_F(RecorderTest, SaveNeverReplacesWhatStandsAtTheName) {
    const struct {
        const char *name;
        std::vector<std::string> taken;
        Occupant occupant;
        std::string save, expected;
    } rows[] = {
        {"a file", {"Laerm-1.wav"}, Occupant::File, "Laerm-1.wav", "Laerm-2.wav"},
        {"a directory", {"Laerm-1.wav"}, Occupant::Directory, "Laerm-1.wav", "Laerm-2.wav"},
        {"a FIFO", {"Laerm-4.wav"}, Occupant::Fifo, "Laerm-4.wav", "Laerm-5.wav"},
        {"a dangling link", {"Laerm-1.wav"}, Occupant::DanglingLink, "Laerm-1.wav", "Laerm-2.wav"},
        {"two in a row",
         {"Laerm-1.wav", "Laerm-2.wav"},
         Occupant::File,
         "Laerm-1.wav",
         "Laerm-3.wav"},
        {"a name without a number", {"out.wav"}, Occupant::File, "out.wav", "out-1.wav"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path rowDir = dir() / std::to_string(&row - rows);
        fs::create_directory(rowDir);
        fs::current_path(rowDir);
        ASSERT_EQ(mci(openCapture), 0u);
        ASSERT_EQ(mci("record capture"), 0u);
        for (const auto &name : row.taken)
            occupy(name, row.occupant); // meanwhile, by someone else
        std::this_thread::sleep_for(300ms);
        ASSERT_EQ(mci("stop capture"), 0u);
        std::string reply;
        EXPECT_EQ(mci("save capture " + row.save, &reply), 0u);
        EXPECT_EQ(reply, row.expected);
        EXPECT_EQ(mci("close capture"), 0u);
        for (const auto &name : row.taken)
            expectUntouched(name, row.occupant);
        const auto wav = readWav(row.expected);
        ASSERT_TRUE(wav);
        expectTone(*wav);
        EXPECT_TRUE(captureFiles().empty());
        fs::current_path(dir());
    }
}

// When neither the name nor the next free one can be written, the recording
// stays in its hidden file, even after close.
TEST_F(RecorderTest, RecordingThatCannotBeSavedStaysHidden) {
    // The longest name there is: the next number makes it too long.
    const std::string name = std::string(255 - 5, 'x') + "9.wav";
    occupy(name, Occupant::File);
    ASSERT_EQ(mci(openCapture), 0u);
    const auto started = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(500ms);
    const double elapsed = secondsSince(started);
    ASSERT_EQ(mci("stop capture"), 0u);
    std::string reply;
    EXPECT_EQ(mci("save capture " + name, &reply), RECORDER_ERR_CANNOT_WRITE);
    EXPECT_EQ(reply, "cannot write file");
    EXPECT_EQ(mci("close capture"), 0u);

    expectUntouched(name, Occupant::File);
    const auto files = captureFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(snapshot().size(), 2u);
    const auto wav = readWav(files[0]);
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_NEAR(lengthOf(*wav), elapsed, lengthTolerance);
}

// --- Refusals -------------------------------------------------------------

enum class Setup { Closed, Open, Recording, SavedOpen, SavedClosed };

struct Refusal {
    const char *name;
    Setup setup;
    std::string command;
    uint32_t expected;
};

const Refusal refusals[] = {
    {"record with nothing open", Setup::Closed, "record capture", RECORDER_ERR_NOT_OPEN},
    {"pause with nothing open", Setup::Closed, "pause capture", RECORDER_ERR_NOT_OPEN},
    {"stop with nothing open", Setup::Closed, "stop capture", RECORDER_ERR_NOT_OPEN},
    {"close with nothing open", Setup::Closed, "close capture", RECORDER_ERR_NOT_OPEN},
    {"save with nothing open", Setup::Closed, "save capture existing.wav", RECORDER_ERR_NOT_OPEN},
    {"save before any record", Setup::Open, "save capture existing.wav",
     RECORDER_ERR_NOTHING_RECORDED},
    {"second open of the alias", Setup::Open, openCapture, RECORDER_ERR_ALIAS_IN_USE},
    {"save after the last save", Setup::SavedOpen, "save capture saved.wav",
     RECORDER_ERR_NOTHING_RECORDED},
    {"late stop after close", Setup::SavedClosed, "stop capture", RECORDER_ERR_NOT_OPEN},
    {"late save after close", Setup::SavedClosed, "save capture saved.wav", RECORDER_ERR_NOT_OPEN},
    {"open while recording", Setup::Recording, openCapture, RECORDER_ERR_ALIAS_IN_USE},
    {"open of another alias", Setup::Recording, "open new type waveaudio alias other",
     RECORDER_ERR_ALIAS_IN_USE},
    {"unknown alias", Setup::Recording, "stop other", RECORDER_ERR_NOT_OPEN},
    {"unknown verb", Setup::Recording, "play capture", RECORDER_ERR_UNKNOWN_COMMAND},
    {"empty command", Setup::Recording, "", RECORDER_ERR_UNKNOWN_COMMAND},
    {"blanks only", Setup::Recording, "  \t ", RECORDER_ERR_UNKNOWN_COMMAND},
    {"verb without alias", Setup::Recording, "stop", RECORDER_ERR_MISSING_PARAMETER},
    {"save without a name", Setup::Recording, "save capture", RECORDER_ERR_MISSING_PARAMETER},
    {"save with an empty name", Setup::Recording, "save capture ", RECORDER_ERR_MISSING_PARAMETER},
    {"save with two names", Setup::Recording, "save capture a.wav b.wav",
     RECORDER_ERR_EXTRA_PARAMETER},
    {"stop with extra words", Setup::Recording, "stop capture now", RECORDER_ERR_EXTRA_PARAMETER},
    {"save outside the directory", Setup::Recording, "save capture ../escape.wav",
     RECORDER_ERR_BAD_NAME},
    {"save into a subdirectory", Setup::Recording, "save capture sub/x.wav", RECORDER_ERR_BAD_NAME},
    {"wrong device type", Setup::Recording, "open new type cdaudio alias capture",
     RECORDER_ERR_BAD_DEVICE_TYPE},
    {"open without alias", Setup::Recording, "open new type waveaudio alias",
     RECORDER_ERR_MISSING_PARAMETER},
    {"open with extra words", Setup::Recording, openCapture + " wait",
     RECORDER_ERR_EXTRA_PARAMETER},
    {"bytes before the verb", Setup::Recording, "\xff\xfe record capture",
     RECORDER_ERR_UNKNOWN_COMMAND},
    {"control byte in the alias", Setup::Recording, "stop cap\x01ture", RECORDER_ERR_BAD_NAME},
    {"control byte in the name", Setup::Recording, "save capture a\x1b.wav", RECORDER_ERR_BAD_NAME},
};

void prepare(Setup setup) {
    std::ofstream("existing.wav") << "an earlier recording";
    fs::create_directory("folder");
    if (setup == Setup::Closed)
        return;
    ASSERT_EQ(mci(openCapture), 0u);
    if (setup == Setup::Open)
        return;
    ASSERT_EQ(mci("record capture"), 0u);
    if (setup == Setup::Recording)
        return;
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(mci("stop capture"), 0u);
    ASSERT_EQ(mci("save capture saved.wav"), 0u);
    if (setup == Setup::SavedClosed) {
        ASSERT_EQ(mci("close capture"), 0u);
    }
}

// The capture file grows while recording; all else must stay as it was.
void expectUnchanged(DirectorySnapshot before, DirectorySnapshot after) {
    for (auto *files : {&before, &after})
        for (auto &[name, state] : *files)
            if (name.starts_with(".Laerm-capture-"))
                state = FileState{};
    EXPECT_TRUE(before == after) << "the refused command touched the directory";
}

TEST_F(RecorderTest, RefusedCommandsChangeNothing) {
    for (const auto &row : refusals) {
        SCOPED_TRACE(row.name);
        const fs::path rowDir = dir() / std::to_string(&row - refusals);
        fs::create_directory(rowDir);
        fs::current_path(rowDir);
        prepare(row.setup);
        const auto started = Clock::now();
        const auto before = snapshot();

        std::string reply;
        EXPECT_EQ(mci(row.command, &reply), row.expected);
        EXPECT_FALSE(reply.empty());
        expectUnchanged(before, snapshot());

        if (row.setup == Setup::Recording) {
            std::this_thread::sleep_for(200ms);
            const double elapsed = secondsSince(started);
            EXPECT_EQ(mci("stop capture"), 0u);
            EXPECT_EQ(mci("save capture after.wav"), 0u);
            const auto wav = readWav("after.wav");
            ASSERT_TRUE(wav) << "the running recording was lost";
            EXPECT_NEAR(lengthOf(*wav), elapsed, lengthTolerance);
            expectTone(*wav);
        }
        mci("close capture");
        fs::current_path(dir());
    }
}

TEST_F(RecorderTest, ReplyStaysWithinTheBuffer) {
    const uint32_t lengths[] = {0, 1, 2, 8, 128};
    for (uint32_t length : lengths) {
        SCOPED_TRACE(length);
        char buffer[160];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        EXPECT_EQ(mciSendStringA("stop capture", buffer, length, 0), RECORDER_ERR_NOT_OPEN);
        if (length > 0) {
            const std::string reply(buffer);
            EXPECT_EQ(reply.size(),
                      std::min<std::size_t>(length - 1, std::strlen("device not open")));
        }
        for (std::size_t i = length; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
    EXPECT_EQ(mciSendStringA("stop capture", nullptr, 128, 0), RECORDER_ERR_NOT_OPEN);
    EXPECT_EQ(mciSendStringA(nullptr, nullptr, 0, 0), RECORDER_ERR_UNKNOWN_COMMAND);

    char buffer[128] = "left over";
    ASSERT_EQ(mciSendStringA(openCapture.c_str(), buffer, sizeof buffer, 0), 0u);
    EXPECT_STREQ(buffer, "");
}

// --- Faults ---------------------------------------------------------------

TEST_F(RecorderTest, KilledProcessLeavesAPlayableTemporaryFile) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        close(ready[1]);
        execl(RECORD_CHILD, RECORD_CHILD, nullptr);
        _exit(127);
    }
    close(ready[1]);
    char status = 0;
    const bool answered = read(ready[0], &status, 1) == 1;
    close(ready[0]);
    const auto started = Clock::now();
    if (answered && status == 'y')
        std::this_thread::sleep_for(2500ms);
    const double elapsed = secondsSince(started);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(status, 'y') << "the child could not start recording";

    const auto files = captureFiles();
    ASSERT_EQ(files.size(), 1u);
    const auto wav = readWav(files[0]);
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_GE(lengthOf(*wav), elapsed - 1.0);
    EXPECT_LE(lengthOf(*wav), elapsed + lengthTolerance);

    const auto [infoStatus, info] = shell("sox --i '" + files[0] + "'");
    EXPECT_EQ(infoStatus, 0) << info;
    EXPECT_NE(info.find("Sample Rate    : 48000"), std::string::npos) << info;
    EXPECT_GE(soxLength(files[0]), elapsed - 1.0);
    // A plain PCM WAV that any reader takes, not only libsndfile.
    EXPECT_EQ(formatTag(riffChunks(files[0])), 1);
    const auto [waveStatus, wave] = pythonWave(files[0]);
    EXPECT_EQ(waveStatus, 0) << wave;
}

struct Unreachable {
    Unusable kind;
    uint32_t expected;
};

std::ostream &operator<<(std::ostream &out, const Unreachable &u) {
    return out << nameOf(u.kind);
}

class UnreachableServerTest : public SoundTest,
                              public ::testing::WithParamInterface<Unreachable> {};

// A server that is not there, or has no input, is reported at once; one
// that takes the connection but does not answer may be slow: it is waited
// for behind the caller's back. Either way the caller waits less than a tick.
TEST_P(UnreachableServerTest, OpenAnswersWithinATick) {
    UnusableServer unusable(GetParam().kind, dir());
    ScopedEnv server("PULSE_SERVER", unusable.address().c_str());

    const auto started = Clock::now();
    std::string reply;
    EXPECT_EQ(mci(openCapture, &reply), GetParam().expected);
    EXPECT_LT(secondsSince(started), tickBound);
    if (GetParam().expected != RECORDER_OK) {
        EXPECT_FALSE(reply.empty());
        EXPECT_EQ(mci("record capture"), RECORDER_ERR_NOT_OPEN);
    } else {
        EXPECT_EQ(mci("record capture"), 0u);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(mci("close capture"), 0u);
    }
    EXPECT_TRUE(captureFiles().empty()) << "a recording without audio was kept";
}

INSTANTIATE_TEST_SUITE_P(Servers, UnreachableServerTest,
                         ::testing::Values(Unreachable{Unusable::MissingSocket,
                                                       RECORDER_ERR_NO_SERVER},
                                           Unreachable{Unusable::SilentSocket, RECORDER_OK},
                                           Unreachable{Unusable::NoDevices, RECORDER_ERR_NO_INPUT}),
                         [](const auto &info) { return std::string(nameOf(info.param.kind)); });

TEST_F(RecorderTest, UnwritableWorkingDirectoryRefusesRecord) {
    const auto gone = dir() / "gone";
    fs::create_directory(gone);
    fs::current_path(gone);
    fs::remove(gone); // root passes permission checks, but not a deleted directory

    ASSERT_EQ(mci(openCapture), 0u);
    EXPECT_EQ(mci("record capture"), RECORDER_ERR_CANNOT_WRITE);
    EXPECT_EQ(mci("save capture Laerm-1.wav"), RECORDER_ERR_NOTHING_RECORDED);
    EXPECT_EQ(mci("close capture"), 0u);
    fs::current_path(dir());
}

// Lowers the file size limit (writes past it fail with EFBIG) for its lifetime.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { release(); }
    bool ok() const { return ok_; }
    void release() {
        if (!ok_)
            return;
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
        ok_ = false;
    }

  private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};

TEST_F(RecorderTest, WriteErrorEndsTheRecordingAndKeepsEarlierAudio) {
    constexpr rlim_t fileLimit = 64 * 1024; // about 0.7 s of audio
    ASSERT_EQ(mci(openCapture), 0u);
    FileSizeLimit limit(fileLimit);
    ASSERT_TRUE(limit.ok());
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1500ms);
    const uint32_t stopResult = mci("stop capture");
    limit.release();

    EXPECT_EQ(stopResult, RECORDER_ERR_CANNOT_WRITE);
    EXPECT_EQ(mci("record capture"), RECORDER_ERR_CANNOT_WRITE);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    expectTone(*wav);
    const double limitSeconds = fileLimit / (2.0 * rate); // less the header
    EXPECT_GT(lengthOf(*wav), limitSeconds - 0.1);
    EXPECT_LT(lengthOf(*wav), limitSeconds);
}

// A second server of our own that the test can kill.
class DyingServer {
  public:
    explicit DyingServer(const fs::path &dir) : dir_(dir) {
        started_ =
            shell(std::string(SERVICES_SCRIPT) + " sound-only '" + dir_.string() + "'").first == 0;
        std::ifstream env(dir_ / "env");
        std::string line;
        while (std::getline(env, line))
            if (line.starts_with("export PULSE_SERVER="))
                address_ = line.substr(std::strlen("export PULSE_SERVER="));
    }
    ~DyingServer() { shell(std::string(SERVICES_SCRIPT) + " stop '" + dir_.string() + "'"); }
    bool started() const { return started_ && !address_.empty(); }
    const std::string &address() const { return address_; }
    void kill() { signal(SIGKILL); }
    // Starts it again at the same socket; returns when it is ready.
    bool restart() {
        kill();
        return shell(std::string(SERVICES_SCRIPT) + " sound-only '" + dir_.string() + "'").first ==
               0;
    }
    void freeze() { signal(SIGSTOP); }
    void thaw() { signal(SIGCONT); }

  private:
    void signal(int number) {
        std::ifstream pidFile(dir_ / "pulse.pid");
        pid_t pid = 0;
        pidFile >> pid;
        if (pid > 0)
            ::kill(pid, number);
    }
    fs::path dir_;
    bool started_ = false;
    std::string address_;
};

TEST_F(RecorderTest, ServerDeathKeepsWhatWasRecorded) {
    DyingServer server(dir() / "server");
    ASSERT_TRUE(server.started());
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    fs::create_directory(dir() / "work");
    fs::current_path(dir() / "work");

    ASSERT_EQ(mci(openCapture), 0u);
    const auto started = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1500ms);
    const double beforeDeath = secondsSince(started);
    server.kill();
    std::this_thread::sleep_for(500ms);

    const auto stopping = Clock::now();
    EXPECT_EQ(mci("stop capture"), RECORDER_ERR_RECORDING_LOST);
    // The server may come back: resuming is taken on trust.
    EXPECT_EQ(mci("record capture"), 0u);
    EXPECT_EQ(mci("save capture Laerm-1.wav"), 0u);
    EXPECT_EQ(mci("close capture"), 0u);
    EXPECT_LT(secondsSince(stopping), 1.0);

    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_GT(lengthOf(*wav), beforeDeath - 0.3);
    EXPECT_LT(lengthOf(*wav), beforeDeath + 0.6);
    fs::current_path(dir());
}

// A server that stops answering (stopped, not dead) holds no command for long.
TEST_F(RecorderTest, FrozenServerDoesNotHoldTheCaller) {
    DyingServer server(dir() / "server");
    ASSERT_TRUE(server.started());
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    fs::create_directory(dir() / "work");
    fs::current_path(dir() / "work");

    ASSERT_EQ(mci(openCapture), 0u);
    const auto started = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1s);
    server.freeze();
    const double beforeFreeze = secondsSince(started);

    const char *commands[] = {"pause capture", "record capture", "stop capture",
                              "save capture Laerm-1.wav", "close capture"};
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        const auto sent = Clock::now();
        mci(command);
        EXPECT_LT(secondsSince(sent), 1.0);
    }
    server.thaw();

    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    expectTone(*wav);
    EXPECT_GT(lengthOf(*wav), beforeFreeze - 0.3);
    EXPECT_LT(lengthOf(*wav), beforeFreeze + 0.3);
    fs::current_path(dir());
}

// Loudest sample in each stretch of `window` samples.
std::vector<float> peaks(const std::vector<float> &samples, std::size_t window) {
    std::vector<float> found;
    for (std::size_t at = 0; at < samples.size(); at += window) {
        float peak = 0;
        for (std::size_t i = at; i < std::min(samples.size(), at + window); ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        found.push_back(peak);
    }
    return found;
}

// The tone is there from `from` to `to` seconds into the recording.
void expectToneBetween(const Wav &wav, double from, double to) {
    const auto begin = static_cast<std::size_t>(from * rate);
    const auto end = std::min(wav.mono.size(), static_cast<std::size_t>(to * rate));
    ASSERT_LT(begin, end);
    EXPECT_NEAR(dominantFrequency(wav.mono, rate, Stretch{begin, end}), inputFrequency,
                inputFrequency * 0.05)
        << "between " << from << " s and " << to << " s";
}

// A server that is slow for a moment (here: stopped and continued) delays
// the audio; the caller is not held and the recording loses nothing.
TEST_F(RecorderTest, ServerStallDelaysTheAudioAndLosesNone) {
    const struct {
        const char *name;
        bool atResume;
        std::chrono::milliseconds stall;
    } rows[] = {{"at open and record", false, 1000ms}, {"at resume", true, 300ms}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path rowDir = dir() / std::to_string(&row - rows);
        DyingServer server(rowDir / "server");
        ASSERT_TRUE(server.started());
        ScopedEnv env("PULSE_SERVER", server.address().c_str());
        fs::create_directories(rowDir / "work");
        fs::current_path(rowDir / "work");

        if (!row.atResume)
            server.freeze();
        const auto opened = Clock::now();
        ASSERT_EQ(mci(openCapture), 0u);
        EXPECT_LT(secondsSince(opened), tickBound) << "the caller waited for the server";
        double before = 0;
        if (row.atResume) {
            const auto started = Clock::now();
            ASSERT_EQ(mci("record capture"), 0u);
            std::this_thread::sleep_for(1s);
            before = secondsSince(started);
            ASSERT_EQ(mci("pause capture"), 0u);
            std::this_thread::sleep_for(500ms);
        }
        if (row.atResume)
            server.freeze();
        const auto resumed = Clock::now();
        EXPECT_EQ(mci("record capture"), 0u);
        EXPECT_LT(secondsSince(resumed), 0.1) << "the caller waited for the server";
        std::this_thread::sleep_for(row.stall);
        server.thaw();
        std::this_thread::sleep_for(1s);
        const double after = secondsSince(resumed);
        EXPECT_EQ(mci("stop capture"), 0u);
        std::string reply;
        EXPECT_EQ(mci("save capture Laerm-1.wav", &reply), 0u);
        EXPECT_EQ(reply, "Laerm-1.wav");
        EXPECT_EQ(mci("close capture"), 0u);

        const auto wav = readWav("Laerm-1.wav");
        ASSERT_TRUE(wav) << "nothing was saved";
        // The file keeps time: a server that never answered before the stall
        // ended has silence for it.
        EXPECT_NEAR(lengthOf(*wav), before + after, lengthTolerance);
        const double toneFrom = row.atResume ? 0 : Seconds(row.stall).count() + 0.2;
        expectToneBetween(*wav, toneFrom, lengthOf(*wav));
        expectToneBetween(*wav, lengthOf(*wav) - 0.5, lengthOf(*wav));
        fs::current_path(dir());
    }
}

// A server restarted while recording: the recording goes on into the same
// file, with silence for the time it was away, so it keeps time.
TEST_F(RecorderTest, RestartedServerContinuesTheRecordingAfterSilence) {
    DyingServer server(dir() / "server");
    ASSERT_TRUE(server.started());
    ScopedEnv env("PULSE_SERVER", server.address().c_str());
    fs::create_directory(dir() / "work");
    fs::current_path(dir() / "work");

    ASSERT_EQ(mci(openCapture), 0u);
    const auto started = Clock::now();
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(1s);
    const double killed = secondsSince(started);
    ASSERT_TRUE(server.restart());
    const double back = secondsSince(started);
    std::this_thread::sleep_for(1500ms);
    const double elapsed = secondsSince(started);
    EXPECT_EQ(mci("stop capture"), 0u);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    EXPECT_EQ(mci("close capture"), 0u);

    const auto wav = readWav("Laerm-1.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(lengthOf(*wav), elapsed, 0.2);
    expectToneBetween(*wav, 0, killed - 0.1);
    expectToneBetween(*wav, elapsed - 1.0, lengthOf(*wav));
    // Silence while the server was away, about as long as it was away.
    const auto windows = peaks(wav->mono, rate / 100);
    std::size_t silent = 0;
    for (float peak : windows)
        silent += peak == 0.0f;
    EXPECT_GT(silent / 100.0, back - killed - 1.0);
    EXPECT_LT(silent / 100.0, back - killed + 0.3);
    fs::current_path(dir());
}

// The working directory deleted and made anew at its path: the next
// recording goes into the new one, where the user looks.
TEST_F(RecorderTest, RecordingFollowsAWorkingDirectoryMadeAnewAtItsPath) {
    const auto work = dir() / "work";
    fs::create_directory(work);
    fs::current_path(work);
    ASSERT_EQ(mci(openCapture), 0u);
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(mci("save capture Laerm-1.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);

    fs::remove_all(work);
    fs::create_directory(work);
    ASSERT_EQ(mci(openCapture), 0u);
    ASSERT_EQ(mci("record capture"), 0u);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(mci("save capture Laerm-2.wav"), 0u);
    ASSERT_EQ(mci("close capture"), 0u);

    const auto wav = readWav((work / "Laerm-2.wav").string());
    ASSERT_TRUE(wav) << "the recording is not in the new directory";
    expectTone(*wav);
    fs::current_path(dir());
}

} // namespace
