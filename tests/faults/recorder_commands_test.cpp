// Malformed recorder commands, word by word, against the real recorder: each
// is refused with a non-zero result and a NUL-terminated reply inside the
// buffer, creates no file, and leaves a running recording untouched.
#include "recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Words = std::vector<std::string>;

const Words kOpen = {"open", "new", "type", "waveaudio", "alias", "capture"};
const std::vector<Words> kAliasCommands = {{"record", "capture"},
                                           {"pause", "capture"},
                                           {"stop", "capture"},
                                           {"save", "capture", "x.wav"},
                                           {"close", "capture"}};

constexpr std::size_t kHuge = 1 << 20;
constexpr std::chrono::milliseconds kRecordFor = 300ms;
constexpr double kLengthTolerance = 0.15; // seconds

struct Row {
    std::string name;
    std::string command;
};

std::string Join(const Words &words) {
    std::string text;
    for (const auto &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// A word turned into one that no command accepts in its place. Open's alias
// is left out of the misspellings: any other alias is a valid open.
std::string Misspelt(const std::string &word) {
    std::string wrong = word;
    std::swap(wrong[0], wrong[1]);
    return wrong == word ? word + "q" : wrong;
}

// What a word is, for which changes make a command wrong.
enum class Kind { Keyword, OpenAlias, Alias, FileName };

Kind KindOf(const Words &words, std::size_t i) {
    if (words[0] == "open")
        return i == 5 ? Kind::OpenAlias : Kind::Keyword;
    return i == 0 ? Kind::Keyword : i == 1 ? Kind::Alias : Kind::FileName;
}

struct Mutation {
    const char *name;
    // Whether the change is wrong for a word of each kind: any other alias is
    // a valid open, a misspelt alias names no open device while "capture"
    // records, and a file name may be misspelt or hold non-ASCII bytes.
    bool wrongFor[4];
    std::string (*apply)(const std::string &word);
};

const Mutation kMutations[] = {
    {"misspelt", {true, false, true, false}, Misspelt},
    {"huge",
     {true, true, true, true},
     [](const std::string &w) { return w + std::string(kHuge, 'e'); }},
    {"control byte",
     {true, true, true, true},
     [](const std::string &w) { return w.substr(0, 1) + "\x01" + w.substr(1); }},
    {"escape byte", {true, true, true, true}, [](const std::string &w) { return w + "\x1b[2J"; }},
    {"DEL byte", {true, true, true, true}, [](const std::string &w) { return w + "\x7f"; }},
    {"carriage return", {true, true, true, true}, [](const std::string &w) { return w + "\r"; }},
    {"line feed", {true, true, true, true}, [](const std::string &w) { return w + "\n"; }},
    {"high bytes",
     {true, true, true, false},
     [](const std::string &w) { return "\xc3\xa4" + w + "\xff"; }},
};

std::vector<Row> RowsFor(const Words &words) {
    std::vector<Row> rows;
    const std::string verb = words[0];
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string where = verb + " word " + std::to_string(i + 1) + " (" + words[i] + ")";
        Words missing = words;
        missing.erase(missing.begin() + static_cast<long>(i));
        rows.push_back({where + " missing", Join(missing)});
        Words doubled = words;
        doubled.insert(doubled.begin() + static_cast<long>(i), words[i]);
        rows.push_back({where + " twice", Join(doubled)});
        for (const auto &mutation : kMutations) {
            if (!mutation.wrongFor[static_cast<int>(KindOf(words, i))])
                continue;
            Words changed = words;
            changed[i] = mutation.apply(words[i]);
            rows.push_back({where + " " + mutation.name, Join(changed)});
        }
    }
    rows.push_back({verb + " with an extra word", Join(words) + " extra"});
    rows.push_back({verb + " with a huge extra word", Join(words) + " " + std::string(kHuge, 'x')});
    rows.push_back({verb + " glued together", [&] {
                        std::string glued;
                        for (const auto &w : words)
                            glued += w;
                        return glued;
                    }()});
    return rows;
}

std::set<std::string> Names(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

bool IsCaptureFile(const std::string &name) {
    return name.starts_with(".Laerm-capture-") && name.ends_with(".wav");
}

// Sends a command with a reply buffer of the given length inside a larger,
// marked one, and checks what the recorder wrote there.
uint32_t SendChecked(const std::string &command, uint32_t length) {
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    const uint32_t result = mciSendStringA(command.c_str(), buffer, length, 0);
    const void *nul = std::memchr(buffer, '\0', length);
    EXPECT_NE(nul, nullptr) << "no NUL within " << length << " bytes";
    if (length > 1 && result != RECORDER_OK) {
        EXPECT_NE(buffer[0], '\0') << "a refusal with an empty reply";
    }
    for (std::size_t i = length; i < sizeof buffer; ++i)
        if (buffer[i] != '#') {
            ADD_FAILURE() << "reply written past its length " << length << " at " << i;
            break;
        }
    return result;
}

const uint32_t kLengths[] = {1, 2, 9, 128};

class RecorderCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr)
            << "PULSE_SERVER is not set: start the sound server with tests/harness/services.sh "
               "start DIR and source DIR/env";
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "faults-commands-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::current_path(dir_);
    }
    void TearDown() override {
        mciSendStringA("close capture", nullptr, 0, 0);
        if (!previous_.empty())
            fs::current_path(previous_);
        std::error_code ignored;
        if (!dir_.empty())
            fs::remove_all(dir_, ignored);
    }

    // Runs the rows; each must be refused and leave the directory as it was,
    // apart from the capture file of a running recording.
    void ExpectAllRefused(const std::vector<Row> &rows) {
        std::size_t n = 0;
        for (const auto &row : rows) {
            SCOPED_TRACE(row.name);
            auto before = Names(dir_);
            const uint32_t length = kLengths[n++ % std::size(kLengths)];
            const uint32_t result = SendChecked(row.command, length);
            EXPECT_NE(result, static_cast<uint32_t>(RECORDER_OK)) << "accepted";
            auto after = Names(dir_);
            std::erase_if(before, IsCaptureFile);
            std::erase_if(after, IsCaptureFile);
            EXPECT_EQ(after, before) << "a file came or went";
            if (result == RECORDER_OK && row.command.starts_with("open"))
                mciSendStringA("close capture", nullptr, 0, 0);
        }
    }

    fs::path dir_;
    fs::path previous_;
};

TEST_F(RecorderCommandsTest, MalformedOpenIsRefusedAndOpensNothing) {
    ExpectAllRefused(RowsFor(kOpen));
    // Nothing was left open: a proper open still succeeds.
    EXPECT_EQ(mciSendStringA(Join(kOpen).c_str(), nullptr, 0, 0), 0u);
}

TEST_F(RecorderCommandsTest, MalformedCommandsLeaveARunningRecordingAlone) {
    ASSERT_EQ(mciSendStringA(Join(kOpen).c_str(), nullptr, 0, 0), 0u);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(mciSendStringA("record capture", nullptr, 0, 0), 0u);
    for (const auto &words : kAliasCommands)
        ExpectAllRefused(RowsFor(words));
    std::this_thread::sleep_for(kRecordFor);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(mciSendStringA("stop capture", nullptr, 0, 0), 0u);
    ASSERT_EQ(mciSendStringA("save capture kept.wav", nullptr, 0, 0), 0u);

    SF_INFO info{};
    SNDFILE *file = sf_open("kept.wav", SFM_READ, &info);
    ASSERT_NE(file, nullptr) << "the running recording was lost";
    sf_close(file);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_NEAR(static_cast<double>(info.frames) / info.samplerate, elapsed.count(),
                kLengthTolerance);
}

} // namespace
