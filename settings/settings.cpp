#include "settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <ini.h>

namespace settings {
namespace {

// Longer lines are refused whole: inih would read them in pieces, and a
// piece could set a key of its own.
constexpr size_t kMaxLine = 199;

// Feeds inih one line at a time and remembers which line it is on, so that
// every message can name its line.
struct Reader {
    std::FILE *file = nullptr;
    int line = 0;
    std::vector<std::string> lines;
    std::vector<int> tooLong;
    char *got = nullptr;
    size_t gotSize = 0;
    ~Reader() { std::free(got); }
};

char *ReadLine(char *buffer, int size, void *stream) {
    auto *reader = static_cast<Reader *>(stream);
    const ssize_t n = getline(&reader->got, &reader->gotSize, reader->file);
    if (n < 0)
        return nullptr;
    ++reader->line;
    std::string line(reader->got, size_t(n));
    reader->lines.push_back(line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.size() > kMaxLine || line.size() >= size_t(size)) {
        reader->tooLong.push_back(reader->line);
        line.clear(); // an empty line in its place keeps inih's count
    }
    std::memcpy(buffer, line.c_str(), line.size() + 1);
    return buffer;
}

// "x = 70 # seventy": a '#' after a blank starts a comment, as ';' does.
std::string WithoutComment(std::string value) {
    for (size_t i = 1; i < value.size(); ++i)
        if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
            value.erase(i);
            break;
        }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Bytes from the file as a terminal may show them: control bytes escaped.
std::string Shown(const std::string &text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += char(c);
        }
    }
    return shown;
}

// Sets key in lines: its line replaced in place, else added at the end of
// its section, else in a new section at the end.
void SetLine(std::vector<std::string> &lines, const Change &change) {
    const std::string &section = change.section;
    const std::string &key = change.key;
    const std::string &value = change.value;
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
            if (change.remove)
                lines.erase(lines.begin() + static_cast<long>(i));
            else
                lines[i] = setting;
            done = true;
        }
    }
    if (!done && !change.remove) {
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
    struct stat info {};
    if (reader.file && fstat(fileno(reader.file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(reader.file);
        reader.file = nullptr;
        errno = EISDIR;
    }
    if (reader.file && (info.st_mode & 022) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        messages << Shown(path) << ": can be changed by others (mode " << mode
                 << "); chmod 644 it\n";
    }
    if (!reader.file) {
        if (errno != ENOENT) {
            settings.unreadable_ = std::strerror(errno);
            messages << Shown(path) << ": cannot be read (" << settings.unreadable_
                     << "); using the defaults\n";
        }
        return settings;
    }
    struct Context {
        Settings *settings;
        Reader *reader;
    } context{&settings, &reader};
    auto handler = [](void *user, const char *section, const char *name, const char *value) {
        auto *c = static_cast<Context *>(user);
        c->settings->entries_[{section, name}] =
            Entry{WithoutComment(value), c->reader->line, false};
        return 1;
    };
    const int bad = ini_parse_stream(ReadLine, &reader, handler, &context);
    if (std::ferror(reader.file)) {
        settings.unreadable_ = std::strerror(errno);
        messages << Shown(path) << ": cannot be read (" << settings.unreadable_
                 << "); using the defaults\n";
    }
    std::fclose(reader.file);
    for (int line : reader.tooLong)
        messages << Shown(path) << ":" << line << ": longer than " << kMaxLine
                 << " characters, ignored\n";
    const bool badTooLong =
        std::find(reader.tooLong.begin(), reader.tooLong.end(), bad) != reader.tooLong.end();
    if (bad > 0 && !badTooLong) {
        std::string text = bad <= int(reader.lines.size()) ? Trimmed(reader.lines[bad - 1]) : "";
        messages << Shown(path) << ":" << bad << ": cannot read this line, ignored: " << Shown(text)
                 << "\n";
    }
    return settings;
}

std::string Settings::Where(const std::string &section, const std::string &key) const {
    auto found = entries_.find({section, key});
    return found == entries_.end() ? path_ : path_ + ":" + std::to_string(found->second.line);
}

std::string Settings::Checked(const std::string &section, const std::string &key,
                              const std::string &outcome) {
    const settings::Key &known = KeyOf(section, key);
    auto found = entries_.find({section, key});
    if (found == entries_.end())
        return known.fallback;
    Entry &entry = found->second;
    const std::string why = Refusal(known, entry.value);
    if (why.empty())
        return entry.value;
    if (!entry.reported)
        *messages_ << Shown(path_) << ":" << entry.line << ": [" << Shown(section) << "] "
                   << Shown(key) << " = " << Shown(entry.value) << ": " << why << "; "
                   << (outcome.empty() ? "using " + FallbackText(known) : outcome) << "\n";
    entry.reported = true;
    return known.fallback;
}

std::string Settings::Text(const std::string &section, const std::string &key,
                           const std::string &outcome) {
    return Checked(section, key, outcome);
}

int Settings::Integer(const std::string &section, const std::string &key) {
    return std::atoi(Checked(section, key, {}).c_str());
}

double Settings::Number(const std::string &section, const std::string &key) {
    const std::string text = Checked(section, key, {});
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

bool Settings::Flag(const std::string &section, const std::string &key) {
    bool value = false;
    FlagValue(Checked(section, key, {}), value);
    return value;
}

bool Settings::IsSet(const std::string &section, const std::string &key) const {
    return entries_.count({section, key}) != 0;
}

const std::string *Settings::Value(const std::string &section, const std::string &key) const {
    auto found = entries_.find({section, key});
    return found == entries_.end() ? nullptr : &found->second.value;
}

void Settings::ReportUnknownKeys() {
    for (auto &[name, entry] : entries_)
        if (!Find(name.first, name.second) && !entry.reported) {
            *messages_ << Shown(path_) << ":" << entry.line << ": [" << Shown(name.first) << "] "
                       << Shown(name.second) << ": unknown key, ignored\n";
            entry.reported = true; // once
        }
}

bool Store(const std::string &path, const std::string &section, const std::string &key,
           const std::string &value, std::string &error) {
    return Store(path, {Change{section, key, value}}, error);
}

bool Store(const std::string &path, const std::vector<Change> &changes, std::string &error) {
    // Through a symbolic link to the file it names; a file that is there
    // but cannot be read is never replaced by one that lost its keys.
    std::error_code followed;
    std::string target = path;
    if (std::filesystem::is_symlink(path, followed)) {
        target = std::filesystem::weakly_canonical(path, followed).string();
        if (followed) {
            error = path + ": the link cannot be followed (" + followed.message() + ")";
            return false;
        }
    }
    std::vector<std::string> lines;
    struct stat before {};
    const bool existed = stat(target.c_str(), &before) == 0;
    if (existed || errno != ENOENT) {
        std::FILE *in =
            existed && !S_ISDIR(before.st_mode) ? std::fopen(target.c_str(), "re") : nullptr;
        if (!in) {
            error = path + ": cannot be read (" +
                    std::strerror(existed && S_ISDIR(before.st_mode) ? EISDIR : errno) +
                    "); not changed";
            return false;
        }
        char *got = nullptr;
        size_t size = 0;
        for (ssize_t n; (n = getline(&got, &size, in)) >= 0;) {
            std::string line(got, size_t(n));
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
            lines.push_back(line);
        }
        std::free(got);
        const bool failed = std::ferror(in);
        std::fclose(in);
        if (failed) {
            error = path + ": cannot be read (" + std::strerror(errno) + "); not changed";
            return false;
        }
    }
    for (const Change &change : changes)
        SetLine(lines, change);

    std::error_code made;
    const auto directory = std::filesystem::path(target).parent_path();
    if (!directory.empty())
        std::filesystem::create_directories(directory, made);
    // A new file beside the target, made exclusively, with the target's mode.
    const std::string temporary = target + ".new-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        existed ? (before.st_mode & 07777) : 0644);
    if (fd < 0) {
        error = temporary + ": cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    if (existed) {
        fchmod(fd, before.st_mode & 07777); // whatever the umask
        if (fchown(fd, before.st_uid, before.st_gid) != 0) {
            // Not ours to give away: the file becomes the writer's.
        }
    }
    std::string text;
    for (const auto &line : lines)
        text += line + '\n';
    bool written = true;
    for (size_t done = 0; done < text.size() && written;) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        written = n > 0 || (n < 0 && errno == EINTR);
        if (n > 0)
            done += size_t(n);
    }
    written = written && fsync(fd) == 0;
    const int writeError = errno;
    written = close(fd) == 0 && written;
    if (!written) {
        error = temporary + ": cannot be written (" + std::strerror(writeError) + ")";
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace settings
