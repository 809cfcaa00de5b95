// The settings file: one INI file a person edits by hand,
// $XDG_CONFIG_HOME/schallwarte/schallwarte.conf (default ~/.config/...).
// Every key is documented in the man page. A missing file means defaults;
// a line that does not parse, an unknown key or a bad value is named in one
// message on the given stream and ignored (the default stands). Which keys
// there are, and their defaults, is the table in keys.h. Nothing here
// ever fails hard: a program must start whatever the file holds.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "keys.h"

namespace settings {

// The file the program reads; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string DefaultPath();

class Settings {
  public:
    // Reads path; a missing file gives an empty set without a message.
    static Settings Load(const std::string &path, std::ostream &messages);

    // Each getter takes the key's default, range or choices from the table
    // (keys.h), and asks only for keys that are in it. A value that does not
    // fit is reported (file, line, key, why, then `outcome`, "using <the
    // default>" unless given) and the default returned.
    std::string Text(const std::string &section, const std::string &key,
                     const std::string &outcome = {});
    int Integer(const std::string &section, const std::string &key);
    // A Number key without a default reads 0 when absent (see IsSet).
    double Number(const std::string &section, const std::string &key);
    bool Flag(const std::string &section, const std::string &key);
    // The file gives the key a value (fitting or not).
    bool IsSet(const std::string &section, const std::string &key) const;
    // The value as the file writes it, unchecked; nullptr when it has none.
    const std::string *Value(const std::string &section, const std::string &key) const;

    // One message per key in the file that is not in the table (a typo,
    // most likely); once.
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
        bool reported = false;
    };
    using Name = std::pair<std::string, std::string>;

    // The value of a key of the table: the file's when it fits, else its default.
    std::string Checked(const std::string &section, const std::string &key,
                        const std::string &outcome);

    std::string path_;
    std::string unreadable_;
    std::map<Name, Entry> entries_;
    std::ostream *messages_ = nullptr;
};

// One key's new value for Store.
struct Change {
    std::string section, key, value;
    bool remove = false; // the key's line taken out instead
};

// Sets (or removes) keys in the file, keeping every other line (and its comments) as
// it is; adds the section and key when missing and creates the file and its
// directory when needed. The file is replaced atomically, through a symbolic
// link at path, keeping its mode; a file that cannot be read is not written.
// Returns false and fills error when it cannot be written.
bool Store(const std::string &path, const std::vector<Change> &changes, std::string &error);
bool Store(const std::string &path, const std::string &section, const std::string &key,
           const std::string &value, std::string &error);

} // namespace settings
