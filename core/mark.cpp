#include "mark.h"

namespace {

// The code points of text, invalid bytes as U+FFFD.
std::u32string Decode(const std::string &text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const int length = c < 0x80         ? 1
                           : (c >> 5) == 6  ? 2
                           : (c >> 4) == 14 ? 3
                           : (c >> 3) == 30 ? 4
                                            : 0;
        char32_t point = length == 1   ? c
                         : length == 2 ? c & 0x1f
                         : length == 3 ? c & 0x0f
                                       : c & 0x07;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const unsigned char next = text[i + k];
            valid = (next >> 6) == 2;
            point = point << 6 | (next & 0x3f);
        }
        // Overlong forms, surrogates and beyond U+10FFFF are no UTF-8.
        static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid &&
            (point < kLeast[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff))
            valid = false;
        out += valid ? point : U'\ufffd';
        i += valid ? size_t(length) : 1;
    }
    return out;
}

std::string Encode(const std::u32string &points) {
    std::string out;
    for (char32_t p : points) {
        if (p < 0x80) {
            out += char(p);
        } else if (p < 0x800) {
            out += char(0xc0 | p >> 6);
            out += char(0x80 | (p & 0x3f));
        } else if (p < 0x10000) {
            out += char(0xe0 | p >> 12);
            out += char(0x80 | (p >> 6 & 0x3f));
            out += char(0x80 | (p & 0x3f));
        } else {
            out += char(0xf0 | p >> 18);
            out += char(0x80 | (p >> 12 & 0x3f));
            out += char(0x80 | (p >> 6 & 0x3f));
            out += char(0x80 | (p & 0x3f));
        }
    }
    return out;
}

bool IsControl(char32_t p) {
    return p < 0x20 || (p >= 0x7f && p < 0xa0);
}

// The field without its control characters (the text keeps line breaks),
// no longer than limit.
bool Clean(std::string &field, size_t limit, bool keepLines) {
    std::u32string kept;
    for (char32_t p : Decode(field))
        if (!IsControl(p) || (keepLines && p == U'\n'))
            kept += p;
    if (kept.size() > limit)
        return false;
    field = Encode(kept);
    return true;
}

} // namespace

bool CleanMark(Mark &mark, std::string &problem) {
    Mark cleaned = mark;
    const struct {
        std::string &field;
        size_t limit;
        const char *name;
    } fields[] = {{cleaned.text, mark_limit::kText, "text"},
                  {cleaned.kind, mark_limit::kKind, "kind"},
                  {cleaned.room, mark_limit::kRoom, "room"},
                  {cleaned.effect, mark_limit::kEffect, "effect"},
                  {cleaned.witness, mark_limit::kWitness, "witness"}};
    for (const auto &f : fields)
        if (!Clean(f.field, f.limit, &f.field == &cleaned.text)) {
            problem =
                std::string(f.name) + " is longer than " + std::to_string(f.limit) + " characters";
            return false;
        }
    mark = cleaned;
    return true;
}
