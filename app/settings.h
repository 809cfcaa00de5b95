// The settings file: one INI file a person edits by hand,
// $XDG_CONFIG_HOME/schallwarte/schallwarte.conf (default ~/.config/...).
// Every key is documented in the man page. A missing file means defaults;
// a line that does not parse, an unknown key or a bad value is named in one
// message on the given stream and ignored (the default stands). Nothing here
// ever fails hard: a program must start whatever the file holds.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace settings {

// The file the program reads; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string DefaultPath();

class Settings {
  public:
    // Reads path; a missing file gives an empty set without a message.
    static Settings Load(const std::string &path, std::ostream &messages);

    // Each getter is given the key's default and, for numbers, its range. A
    // value that does not fit is reported (file, line, key, why) and the
    // default returned. A key asked for is known; keys never asked for are
    // reported by ReportUnknownKeys.
    std::string Text(const std::string &section, const std::string &key,
                     const std::string &fallback);
    int Integer(const std::string &section, const std::string &key, int fallback, int min, int max);
    double Number(const std::string &section, const std::string &key, double fallback, double min,
                  double max);
    bool Flag(const std::string &section, const std::string &key, bool fallback);

    // Once every part of the program has read its keys: one message per key
    // in the file that nothing asked for (a typo, most likely).
    void ReportUnknownKeys();

    const std::string &Path() const { return path_; }
    // Why the file could not be read (it is there, but not readable or a
    // directory); empty when it was read or is missing.
    const std::string &Unreadable() const { return unreadable_; }
    // "path:line" of a key for a message of one's own about its value; the
    // path alone when the key is not in the file.
    std::string Where(const std::string &section, const std::string &key) const;

  private:
    struct Entry {
        std::string value;
        int line = 0;
        bool asked = false;
    };
    using Key = std::pair<std::string, std::string>;

    Entry *Find(const std::string &section, const std::string &key);
    void Complain(const std::string &section, const std::string &key, const Entry &entry,
                  const std::string &why, const std::string &fallback);

    std::string path_;
    std::string unreadable_;
    std::map<Key, Entry> entries_;
    std::ostream *messages_ = nullptr;
};

// Sets one key in the file, keeping every other line (and its comments) as
// it is; adds the section and key when missing and creates the file and its
// directory when needed. The file is replaced atomically, through a symbolic
// link at path, keeping its mode; a file that cannot be read is not written.
// Returns false and fills error when it cannot be written.
bool Store(const std::string &path, const std::string &section, const std::string &key,
           const std::string &value, std::string &error);

} // namespace settings
