// A mark in the diary: something heard at a moment, from the command line,
// the window or MQTT. Empty fields are not given (NULL in the record).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Mark {
    int64_t t = 0; // ms since the epoch
    std::string text, kind, room, effect, witness;
};

// The longest each field may be, in characters (UTF-8 code points).
namespace mark_limit {
inline constexpr size_t kText = 2000;
inline constexpr size_t kKind = 40;
inline constexpr size_t kRoom = 100;
inline constexpr size_t kEffect = 500;
inline constexpr size_t kWitness = 200;
} // namespace mark_limit

// The kinds offered; any other word is allowed.
inline constexpr const char *kMarkKinds[] = {"Musik",  "Stimmen",  "Bass", "Trittschall", "Tür",
                                             "Bohren", "Maschine", "Hund", "Sonstiges"};

// Drops control characters (also tabs and line breaks: a field is one line,
// the text may keep its line breaks) and replaces bytes that are no UTF-8 by
// U+FFFD. False, naming the field in problem, when a field is longer than
// its limit; the mark is then left as it was.
bool CleanMark(Mark &mark, std::string &problem);
