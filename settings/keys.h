// Every key of the settings file, once: its section, type, range or
// choices, default and a line of help in German and English. The readers,
// the settings window and the man page's check all take them from here, so
// a default or a range is written nowhere else.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace settings {

enum class Type {
    Text,    // any line; `check` may narrow it
    Integer, // a whole number from min to max
    Number,  // a decimal number ('.') from min to max
    Flag,    // true/false, yes/no, on/off, 1/0
    Choice,  // one of `choices`
    Choices, // one or more of `choices`, comma-separated
};

// When a changed value takes effect in a running window.
enum class Takes {
    Now,     // applied as the settings window closes with OK
    Restart, // at the next start
};

struct Key {
    const char *section;
    const char *name;
    Type type;
    double min = 0, max = 0;   // Integer and Number
    const char *choices = "";  // Choice and Choices: "a|b|c"
    const char *fallback = ""; // the default as the file writes it; "" for none or computed
    const char *helpDe = "";
    const char *helpEn = "";
    // A rule beyond the type's: why value is refused, or nullptr.
    const char *(*check)(const std::string &value) = nullptr;
    Takes takes = Takes::Restart;
    bool anyCase = false; // choices match whatever their case
};

std::span<const Key> Keys();
// The key of that name; nullptr for one that is not in the table.
const Key *Find(std::string_view section, std::string_view name);
// The key of that name, which the caller knows is in the table.
const Key &KeyOf(std::string_view section, std::string_view name);

// Why value does not fit key (one short English clause: "not a whole number
// from 50 to 100"); empty when it fits. An empty value fits a Text key.
std::string Refusal(const Key &key, const std::string &value);

// The default in words for a message: "80", "true", "nothing".
std::string FallbackText(const Key &key);

// What the file accepts as a flag.
bool FlagValue(const std::string &text, bool &value);

} // namespace settings
