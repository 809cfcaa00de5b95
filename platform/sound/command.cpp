#include "command.h"

#include "recorder.h"

#include <array>
#include <optional>
#include <vector>

namespace sound {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::vector<std::string_view> splitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameWord(std::string_view word, std::string_view keyword) {
    if (word.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(word[i]) != keyword[i])
            return false;
    return true;
}

std::optional<Verb> verbOf(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, Verb>, 6> verbs{{
        {"open", Verb::Open},
        {"record", Verb::Record},
        {"pause", Verb::Pause},
        {"stop", Verb::Stop},
        {"save", Verb::Save},
        {"close", Verb::Close},
    }};
    for (const auto &[name, verb] : verbs)
        if (sameWord(word, name))
            return verb;
    return std::nullopt;
}

bool isAliasChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool validAlias(std::string_view alias) {
    if (alias.empty() || alias.size() > maxAliasLength)
        return false;
    for (char c : alias)
        if (!isAliasChar(c))
            return false;
    return true;
}

// The name must stay a plain file in the working directory.
bool validFileName(std::string_view name) {
    if (name.empty() || name.size() > maxFileNameLength || name == "." || name == "..")
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

// Lowered alias, so "Capture" and "capture" name the same device.
std::string aliasKey(std::string_view alias) {
    std::string key(alias);
    for (char &c : key)
        c = lower(c);
    return key;
}

ParseResult failure(uint32_t error) {
    return ParseResult{error, {}};
}

ParseResult parseOpen(const std::vector<std::string_view> &w) {
    static constexpr std::array<std::string_view, 5> shape{"open", "new", "type", "waveaudio",
                                                           "alias"};
    for (std::size_t i = 1; i < shape.size(); ++i) {
        if (i >= w.size())
            return failure(RECORDER_ERR_MISSING_PARAMETER);
        if (!sameWord(w[i], shape[i]))
            return failure(i == 3 ? RECORDER_ERR_BAD_DEVICE_TYPE : RECORDER_ERR_UNKNOWN_COMMAND);
    }
    if (w.size() < 6)
        return failure(RECORDER_ERR_MISSING_PARAMETER);
    if (w.size() > 6)
        return failure(RECORDER_ERR_EXTRA_PARAMETER);
    if (!validAlias(w[5]))
        return failure(RECORDER_ERR_BAD_NAME);
    return ParseResult{RECORDER_OK, Command{Verb::Open, aliasKey(w[5]), {}}};
}

ParseResult parseAliasCommand(Verb verb, const std::vector<std::string_view> &w) {
    const std::size_t wanted = verb == Verb::Save ? 3 : 2;
    if (w.size() < wanted)
        return failure(RECORDER_ERR_MISSING_PARAMETER);
    if (w.size() > wanted)
        return failure(RECORDER_ERR_EXTRA_PARAMETER);
    if (!validAlias(w[1]))
        return failure(RECORDER_ERR_BAD_NAME);
    Command command{verb, aliasKey(w[1]), {}};
    if (verb == Verb::Save) {
        if (!validFileName(w[2]))
            return failure(RECORDER_ERR_BAD_NAME);
        command.fileName = std::string(w[2]);
    }
    return ParseResult{RECORDER_OK, std::move(command)};
}

} // namespace

ParseResult parseCommand(std::string_view text) {
    const auto words = splitWords(text);
    if (words.empty())
        return failure(RECORDER_ERR_UNKNOWN_COMMAND);
    const auto verb = verbOf(words[0]);
    if (!verb)
        return failure(RECORDER_ERR_UNKNOWN_COMMAND);
    if (*verb == Verb::Open)
        return parseOpen(words);
    return parseAliasCommand(*verb, words);
}

} // namespace sound
