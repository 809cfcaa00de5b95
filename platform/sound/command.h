// The recorder's command language, kept free of any state so it can be
// tested and fuzzed on its own.
#ifndef SCHALLWARTE_SOUND_COMMAND_H
#define SCHALLWARTE_SOUND_COMMAND_H

#include <cstdint>
#include <string>
#include <string_view>

namespace sound {

enum class Verb { Open, Record, Pause, Stop, Save, Close };

struct Command {
    Verb verb = Verb::Open;
    std::string alias;
    std::string fileName; // only for Save
};

struct ParseResult {
    uint32_t error = 0; // 0: command is valid
    Command command;
};

// Longest alias and file name accepted; longer ones are refused.
constexpr std::size_t maxAliasLength = 64;
constexpr std::size_t maxFileNameLength = 255;

// Parses one command line. Any bytes are accepted as input; keywords and
// aliases compare case-insensitively, blanks and tabs separate words.
ParseResult parseCommand(std::string_view text);

} // namespace sound

#endif
