// Fuzzes sound::parseCommand: an accepted command must mean the same however
// it is spelled, and a refused one must say why.
#include "command.h"
#include "fuzz_check.h"
#include "recorder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using sound::Command;
using sound::ParseResult;
using sound::Verb;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string verbWord(Verb verb) {
    switch (verb) {
    case Verb::Open:
        return "open";
    case Verb::Record:
        return "record";
    case Verb::Pause:
        return "pause";
    case Verb::Stop:
        return "stop";
    case Verb::Save:
        return "save";
    case Verb::Close:
        return "close";
    }
    return "?";
}

std::string canonical(const Command &c) {
    if (c.verb == Verb::Open)
        return "open new type waveaudio alias " + c.alias;
    std::string text = verbWord(c.verb) + " " + c.alias;
    if (c.verb == Verb::Save)
        text += " " + c.fileName;
    return text;
}

// The same command shouted: keywords and alias in capitals, odd blanks and
// tabs around every word. The file name keeps its case.
std::string shouted(const Command &c) {
    std::string text = "\t " + upper(verbWord(c.verb)) + " \t ";
    if (c.verb == Verb::Open)
        text += "NEW\tTYPE  WaveAudio \tALIAS\t\t";
    text += upper(c.alias);
    if (c.verb == Verb::Save)
        text += "\t" + c.fileName;
    return text + " \t";
}

// The canonical command less its last word.
std::string shortened(const Command &c) {
    const std::string text = canonical(c);
    return text.substr(0, text.rfind(' '));
}

bool same(const Command &a, const Command &b) {
    return a.verb == b.verb && a.alias == b.alias && a.fileName == b.fileName;
}

bool same(const ParseResult &a, const ParseResult &b) {
    return a.error == b.error && (a.error != 0 || same(a.command, b.command));
}

bool isWord(std::string_view w) {
    return !w.empty() &&
           std::none_of(w.begin(), w.end(), [](char c) { return isBlank(c) || isControl(c); });
}

void checkFields(const Command &c, std::string_view input) {
    require(isWord(c.alias) && c.alias.size() <= sound::maxAliasLength,
            "alias is one printable word within the length limit", input);
    if (c.verb != Verb::Save) {
        require(c.fileName.empty(), "only save carries a file name", input);
        return;
    }
    const std::string &f = c.fileName;
    require(isWord(f) && f.size() <= sound::maxFileNameLength,
            "file name is one printable word within the length limit", input);
    require(f.find('/') == std::string::npos && f != "." && f != "..",
            "file name stays in the working directory", input);
}

void checkRespellings(const Command &c, std::string_view input) {
    const ParseResult plain = sound::parseCommand(canonical(c));
    require(plain.error == 0 && same(plain.command, c), "canonical spelling parses the same",
            input);
    const ParseResult loud = sound::parseCommand(shouted(c));
    require(loud.error == 0 && same(loud.command, c), "case and blanks do not matter", input);
    require(sound::parseCommand(canonical(c) + " extra").error == RECORDER_ERR_EXTRA_PARAMETER,
            "a word after a complete command is an extra parameter", input);
    require(sound::parseCommand(shortened(c)).error == RECORDER_ERR_MISSING_PARAMETER,
            "a command short of its last word misses a parameter", input);
}

// Holds for every input, accepted or not.
void checkSpellingIndependence(std::string_view input, const ParseResult &r) {
    const std::string padded = " \t" + std::string(input) + "\t ";
    require(same(sound::parseCommand(padded), r), "blanks around a command change nothing", input);
    const ParseResult loud = sound::parseCommand(upper(input));
    require(loud.error == r.error, "capitals do not change the verdict", input);
    if (r.error == 0)
        require(loud.command.verb == r.command.verb && loud.command.alias == r.command.alias &&
                    loud.command.fileName == upper(r.command.fileName),
                "capitals change nothing but the file name", input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const ParseResult r = sound::parseCommand(input);
    if (r.error != 0) {
        require(r.error >= RECORDER_ERR_UNKNOWN_COMMAND && r.error <= RECORDER_ERR_BAD_NAME,
                "a refused command has one of the parse errors", input);
    } else {
        checkFields(r.command, input);
        checkRespellings(r.command, input);
    }
    checkSpellingIndependence(input, r);
    return 0;
}
