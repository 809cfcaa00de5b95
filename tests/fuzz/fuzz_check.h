// A broken invariant is a finding like a crash: say which one, then trap so
// libFuzzer keeps the input.
#ifndef SCHALLWARTE_FUZZ_CHECK_H
#define SCHALLWARTE_FUZZ_CHECK_H

#include <cstdio>
#include <string_view>

inline void require(bool holds, const char *invariant, std::string_view input) {
    if (holds)
        return;
    std::fprintf(stderr, "broken invariant: %s\ninput (%zu bytes): \"", invariant, input.size());
    for (unsigned char c : input) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            std::fputc(c, stderr);
        else
            std::fprintf(stderr, "\\x%02x", c);
    }
    std::fputs("\"\n", stderr);
    __builtin_trap();
}

#endif
