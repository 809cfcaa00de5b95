// The command interpreter on its own.
#include "command.h"
#include "recorder.h"

#include <gtest/gtest.h>

#include <random>

using sound::parseCommand;
using sound::Verb;

namespace {

struct Accepted {
    std::string text;
    Verb verb;
    std::string alias;
    std::string fileName;
};

TEST(CommandTest, AcceptsTheCommandsItKnows) {
    const Accepted rows[] = {
        {"open new type waveaudio alias capture", Verb::Open, "capture", ""},
        {"OPEN New Type WaveAudio Alias Capture", Verb::Open, "capture", ""},
        {"  open\tnew type waveaudio  alias capture  ", Verb::Open, "capture", ""},
        {"record capture", Verb::Record, "capture", ""},
        {"pause capture", Verb::Pause, "capture", ""},
        {"stop capture", Verb::Stop, "capture", ""},
        {"close capture", Verb::Close, "capture", ""},
        {"save capture Laerm-1.wav", Verb::Save, "capture", "Laerm-1.wav"},
        {"save capture Laerm-12.wav", Verb::Save, "capture", "Laerm-12.wav"},
        {"save capture Test.wav", Verb::Save, "capture", "Test.wav"},
        {"save capture L\xe4rm.wav", Verb::Save, "capture", "L\xe4rm.wav"},
        {"record my_alias-2", Verb::Record, "my_alias-2", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        const auto result = parseCommand(row.text);
        ASSERT_EQ(result.error, 0u);
        EXPECT_EQ(result.command.verb, row.verb);
        EXPECT_EQ(result.command.alias, row.alias);
        EXPECT_EQ(result.command.fileName, row.fileName);
    }
}

struct Refused {
    std::string text;
    uint32_t error;
};

TEST(CommandTest, RefusesEverythingElse) {
    const Refused rows[] = {
        {"", RECORDER_ERR_UNKNOWN_COMMAND},
        {" \t ", RECORDER_ERR_UNKNOWN_COMMAND},
        {"play capture", RECORDER_ERR_UNKNOWN_COMMAND},
        {"recordcapture", RECORDER_ERR_UNKNOWN_COMMAND},
        {"\x80\xff", RECORDER_ERR_UNKNOWN_COMMAND},
        {"open", RECORDER_ERR_MISSING_PARAMETER},
        {"open new", RECORDER_ERR_MISSING_PARAMETER},
        {"open new type waveaudio", RECORDER_ERR_MISSING_PARAMETER},
        {"open new type waveaudio alias", RECORDER_ERR_MISSING_PARAMETER},
        {"open old type waveaudio alias capture", RECORDER_ERR_UNKNOWN_COMMAND},
        {"open new kind waveaudio alias capture", RECORDER_ERR_UNKNOWN_COMMAND},
        {"open new type cdaudio alias capture", RECORDER_ERR_BAD_DEVICE_TYPE},
        {"open new type waveaudio name capture", RECORDER_ERR_UNKNOWN_COMMAND},
        {"open new type waveaudio alias capture shareable", RECORDER_ERR_EXTRA_PARAMETER},
        {"record", RECORDER_ERR_MISSING_PARAMETER},
        {"record capture now", RECORDER_ERR_EXTRA_PARAMETER},
        {"save capture", RECORDER_ERR_MISSING_PARAMETER},
        {"save capture ", RECORDER_ERR_MISSING_PARAMETER},
        {"save capture a b", RECORDER_ERR_EXTRA_PARAMETER},
        {"save capture .", RECORDER_ERR_BAD_NAME},
        {"save capture ..", RECORDER_ERR_BAD_NAME},
        {"save capture /tmp/x.wav", RECORDER_ERR_BAD_NAME},
        {"save capture a\x7f.wav", RECORDER_ERR_BAD_NAME},
        {"save capture " + std::string(256, 'x'), RECORDER_ERR_BAD_NAME},
        {"record " + std::string(65, 'a'), RECORDER_ERR_BAD_NAME},
        {"record cap*ture", RECORDER_ERR_BAD_NAME},
        {"stop capture\r", RECORDER_ERR_BAD_NAME},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseCommand(row.text).error, row.error);
    }
}

TEST(CommandTest, SurvivesArbitraryBytes) {
    std::mt19937 random(20261230);
    const std::string words[] = {"open",   "new",  "type", "waveaudio", "alias", "capture",
                                 "record", "save", " ",    "\t",        "\0",    "\xff"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int parts = static_cast<int>(random() % 10);
        for (int k = 0; k < parts; ++k) {
            if (random() % 2)
                text += words[random() % std::size(words)];
            else
                text += static_cast<char>(random() % 256);
        }
        const auto result = parseCommand(text);
        if (result.error != 0)
            continue;
        // Whatever it accepts is well formed.
        EXPECT_FALSE(result.command.alias.empty());
        EXPECT_LE(result.command.alias.size(), sound::maxAliasLength);
        EXPECT_EQ(result.command.fileName.empty(), result.command.verb != Verb::Save);
        EXPECT_EQ(result.command.fileName.find('/'), std::string::npos);
    }
}

} // namespace
