// Recordings carry their own time: a Broadcast Wave chunk says when the first
// sample was taken, and a description is written into it after the save.
#include "recorder.h"
#include "sound_test_support.h"
#include "wav_description.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace audiotest;
using namespace std::chrono_literals;

namespace {

constexpr double tick = 0.5; // seconds
constexpr int rate = 48000;

// The bext fields this program writes, read back from the chunk's bytes.
struct Origin {
    std::string description, originator, date, time;
    uint64_t timeReference = 0;
};

std::string field(const std::string &data, std::size_t at, std::size_t length) {
    const std::string raw = data.substr(at, length);
    return raw.substr(0, raw.find('\0'));
}

std::optional<Origin> originOf(const std::string &path) {
    const auto chunks = riffChunks(path);
    const Chunk *bext = findChunk(chunks, "bext");
    if (!bext || bext->data.size() < 602)
        return std::nullopt;
    const auto &d = bext->data;
    uint64_t reference = 0;
    for (int i = 7; i >= 0; --i)
        reference = reference << 8 | static_cast<unsigned char>(d[338 + i]);
    return Origin{field(d, 0, 256), field(d, 256, 32), field(d, 320, 10), field(d, 330, 8),
                  reference};
}

// Local seconds since midnight and the local date of a moment.
std::pair<double, std::string> localClock(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    const double fraction =
        std::chrono::duration<double>(when - std::chrono::system_clock::from_time_t(seconds))
            .count();
    return {local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction, date};
}

double secondsOf(const std::string &hhmmss) {
    int h = 0, m = 0, s = 0;
    std::sscanf(hhmmss.c_str(), "%d:%d:%d", &h, &m, &s);
    return h * 3600.0 + m * 60.0 + s;
}

timespec modified(const std::string &path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mtim;
}

std::string contentOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class WavDescriptionTest : public SoundTest {
  protected:
    // Records about half a second into name; returns when "record" was sent.
    std::chrono::system_clock::time_point recordFile(const std::string &name) {
        EXPECT_EQ(mci("open new type waveaudio alias capture"), 0u);
        const auto sent = std::chrono::system_clock::now();
        EXPECT_EQ(mci("record capture"), 0u);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(mci("stop capture"), 0u);
        EXPECT_EQ(mci("save capture " + name), 0u);
        EXPECT_EQ(mci("close capture"), 0u);
        return sent;
    }
};

TEST_F(WavDescriptionTest, SavedRecordingSaysWhenItsFirstSampleWasTaken) {
    const auto sent = recordFile("Laerm-1.wav");

    const auto [status, wave] = pythonWave("Laerm-1.wav");
    EXPECT_EQ(status, 0) << wave;
    EXPECT_TRUE(wave.starts_with("1 48000 2 ")) << wave;
    const auto chunks = riffChunks("Laerm-1.wav");
    EXPECT_EQ(formatTag(chunks), 1);
    EXPECT_FALSE(findChunk(chunks, "JUNK"));

    const auto origin = originOf("Laerm-1.wav");
    ASSERT_TRUE(origin) << "no bext chunk";
    EXPECT_EQ(origin->originator, "Schallwarte");
    EXPECT_EQ(origin->description, "");
    const auto [sinceMidnight, date] = localClock(sent);
    EXPECT_EQ(origin->date, date);
    // The time field has whole seconds; the reference counts samples.
    EXPECT_NEAR(secondsOf(origin->time), sinceMidnight, 1.0 + tick);
    EXPECT_NEAR(static_cast<double>(origin->timeReference) / rate, sinceMidnight, tick);
}

TEST_F(WavDescriptionTest, DescriptionIsWrittenInPlaceAndKeepsTheFilesTime) {
    recordFile("Laerm-1.wav");
    std::this_thread::sleep_for(20ms); // a changed time would show
    const timespec before = modified("Laerm-1.wav");
    const std::string content = contentOf("Laerm-1.wav");
    const std::string longest(kRecordingDescriptionBytes, 'x');
    const std::string texts[] = {"Ausloeser: Pegel, Schwelle 65 dB(A), LAmax 82.1 dB(A), "
                                 "LAeq 71.4 dB(A)",
                                 longest, "kurz"};
    for (const auto &text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(SetRecordingDescription("Laerm-1.wav", text));
        const auto origin = originOf("Laerm-1.wav");
        ASSERT_TRUE(origin);
        EXPECT_EQ(origin->description, text);
        EXPECT_EQ(origin->originator, "Schallwarte");
        const timespec after = modified("Laerm-1.wav");
        EXPECT_EQ(after.tv_sec, before.tv_sec);
        EXPECT_EQ(after.tv_nsec, before.tv_nsec);
        const std::string now = contentOf("Laerm-1.wav");
        ASSERT_EQ(now.size(), content.size());
        // Only the description's bytes changed.
        const auto at = content.find("bext") + 8;
        EXPECT_EQ(now.substr(0, at), content.substr(0, at));
        EXPECT_EQ(now.substr(at + kRecordingDescriptionBytes),
                  content.substr(at + kRecordingDescriptionBytes));
        const auto [status, wave] = pythonWave("Laerm-1.wav");
        EXPECT_EQ(status, 0) << wave;
    }
}

TEST_F(WavDescriptionTest, FilesItCannotDescribeAreLeftAsTheyWere) {
    recordFile("Laerm-1.wav");
    writeTone("plain.wav", rate, 1, 440, 0.2); // a WAV without bext
    std::ofstream("text.wav") << "RIFF but not really";
    fs::create_directory("folder.wav");
    fs::create_symlink("Laerm-1.wav", "link.wav");
    const struct {
        const char *name;
        std::string path, text;
    } rows[] = {
        {"missing file", "missing.wav", "text"},
        {"no bext chunk", "plain.wav", "text"},
        {"not a WAV file", "text.wav", "text"},
        {"a directory", "folder.wav", "text"},
        {"a symbolic link", "link.wav", "text"},
        {"text too long", "Laerm-1.wav", std::string(kRecordingDescriptionBytes + 1, 'x')},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const auto before = snapshot();
        EXPECT_FALSE(SetRecordingDescription(row.path, row.text));
        EXPECT_TRUE(before == snapshot());
    }
}

} // namespace
