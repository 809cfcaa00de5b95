#include "settings.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <ini.h>

namespace settings {
namespace {

// Feeds inih one line at a time and remembers which line it is on, so that
// every message can name its line.
struct Reader {
    std::FILE *file = nullptr;
    int line = 0;
    std::vector<std::string> lines;
    std::map<std::pair<std::string, std::string>, int> *lineOf = nullptr;
};

char *ReadLine(char *buffer, int size, void *stream) {
    auto *reader = static_cast<Reader *>(stream);
    char *got = std::fgets(buffer, size, reader->file);
    if (got) {
        ++reader->line;
        reader->lines.emplace_back(got);
    }
    return got;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string NumberText(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

std::string DefaultPath() {
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/schallwarte/schallwarte.conf";
    const char *home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.config/schallwarte/schallwarte.conf";
    return {};
}

Settings Settings::Load(const std::string &path, std::ostream &messages) {
    Settings settings;
    settings.path_ = path;
    settings.messages_ = &messages;
    if (path.empty())
        return settings;
    Reader reader;
    reader.file = std::fopen(path.c_str(), "re");
    if (!reader.file) {
        if (errno != ENOENT)
            messages << path << ": cannot be read (" << std::strerror(errno)
                     << "); using the defaults\n";
        return settings;
    }
    struct Context {
        Settings *settings;
        Reader *reader;
    } context{&settings, &reader};
    auto handler = [](void *user, const char *section, const char *name, const char *value) {
        auto *c = static_cast<Context *>(user);
        c->settings->entries_[{section, name}] = Entry{value, c->reader->line, false};
        return 1;
    };
    const int bad = ini_parse_stream(ReadLine, &reader, handler, &context);
    std::fclose(reader.file);
    if (bad > 0) {
        std::string text = bad <= int(reader.lines.size()) ? Trimmed(reader.lines[bad - 1]) : "";
        messages << path << ":" << bad << ": cannot read this line, ignored: " << text << "\n";
    }
    return settings;
}

std::string Settings::Where(const std::string &section, const std::string &key) const {
    auto found = entries_.find({section, key});
    return found == entries_.end() ? path_ : path_ + ":" + std::to_string(found->second.line);
}

Settings::Entry *Settings::Find(const std::string &section, const std::string &key) {
    auto found = entries_.find({section, key});
    if (found == entries_.end())
        return nullptr;
    found->second.asked = true;
    return &found->second;
}

void Settings::Complain(const std::string &section, const std::string &key, const Entry &entry,
                        const std::string &why, const std::string &fallback) {
    *messages_ << path_ << ":" << entry.line << ": [" << section << "] " << key << " = "
               << entry.value << ": " << why << "; using " << fallback << "\n";
}

std::string Settings::Text(const std::string &section, const std::string &key,
                           const std::string &fallback) {
    Entry *entry = Find(section, key);
    return entry ? entry->value : fallback;
}

int Settings::Integer(const std::string &section, const std::string &key, int fallback, int min,
                      int max) {
    Entry *entry = Find(section, key);
    if (!entry)
        return fallback;
    const std::string &text = entry->value;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        Complain(section, key, *entry,
                 "not a whole number from " + std::to_string(min) + " to " + std::to_string(max),
                 std::to_string(fallback));
        return fallback;
    }
    return value;
}

double Settings::Number(const std::string &section, const std::string &key, double fallback,
                        double min, double max) {
    Entry *entry = Find(section, key);
    if (!entry)
        return fallback;
    const std::string &text = entry->value;
    double value = 0;
    // from_chars reads '.' whatever the locale, as a hand-edited file has it.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < min || value > max) {
        Complain(section, key, *entry,
                 "not a number from " + NumberText(min) + " to " + NumberText(max),
                 NumberText(fallback));
        return fallback;
    }
    return value;
}

bool Settings::Flag(const std::string &section, const std::string &key, bool fallback) {
    Entry *entry = Find(section, key);
    if (!entry)
        return fallback;
    for (const char *yes : {"true", "yes", "on", "1"})
        if (entry->value == yes)
            return true;
    for (const char *no : {"false", "no", "off", "0"})
        if (entry->value == no)
            return false;
    Complain(section, key, *entry, "not one of true, false, yes, no, on, off, 1, 0",
             fallback ? "true" : "false");
    return fallback;
}

void Settings::ReportUnknownKeys() {
    for (auto &[name, entry] : entries_)
        if (!entry.asked) {
            *messages_ << path_ << ":" << entry.line << ": [" << name.first << "] " << name.second
                       << ": unknown key, ignored\n";
            entry.asked = true; // once
        }
}

bool Store(const std::string &path, const std::string &section, const std::string &key,
           const std::string &value, std::string &error) {
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    auto stripped = [](const std::string &line) {
        const auto first = line.find_first_not_of(" \t");
        const auto last = line.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    };
    auto keyOf = [&](const std::string &line) {
        const std::string text = stripped(line);
        const auto equals = text.find_first_of("=:");
        return equals == std::string::npos ? std::string() : stripped(text.substr(0, equals));
    };
    const std::string wanted = "[" + section + "]";
    const std::string setting = key + " = " + value;
    std::string current;
    std::size_t sectionEnd = std::string::npos; // where a missing key goes
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        const std::string text = stripped(lines[i]);
        if (!text.empty() && text.front() == '[') {
            current = text;
            continue;
        }
        if (current != wanted || text.empty() || text[0] == ';' || text[0] == '#')
            continue;
        sectionEnd = i + 1;
        if (keyOf(lines[i]) == key) {
            lines[i] = setting;
            done = true;
        }
    }
    if (!done) {
        if (sectionEnd == std::string::npos) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (stripped(lines[i]) == wanted)
                    sectionEnd = i + 1;
        }
        if (sectionEnd == std::string::npos) {
            if (!lines.empty() && !stripped(lines.back()).empty())
                lines.emplace_back();
            lines.push_back(wanted);
            sectionEnd = lines.size();
        }
        lines.insert(lines.begin() + static_cast<long>(sectionEnd), setting);
    }

    std::error_code made;
    const auto directory = std::filesystem::path(path).parent_path();
    if (!directory.empty())
        std::filesystem::create_directories(directory, made);
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto &line : lines)
            out << line << '\n';
        out.flush();
        if (!out) {
            error = temporary + ": cannot be written";
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace settings
