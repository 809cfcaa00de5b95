// Fuzzes the dt885x stream decoder: any bytes, fed whole or a byte at a
// time, give the same reading; a good frame after any bytes is read.
#include "dt885x.h"
#include "meter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const auto input = AsText(data, size);
    meters::Dt885xDecoder whole, bytewise;
    whole.Feed(data, size);
    for (std::size_t i = 0; i < size; ++i)
        bytewise.Feed(data + i, 1);
    const Reading a = whole.Take(), b = bytewise.Take();
    require(Same(a, b), "fed whole or byte by byte: the same reading", input);
    CheckReading(a, 999.9, true, input);
    // Whatever came before, the meter's next frames are read.
    static const uint8_t kNext[] = {0xA5, 0x1F, 0xA5, 0x0D, 0x07, 0x23, 0xA5, 0x0C};
    whole.Feed(kNext, sizeof kNext);
    const Reading next = whole.Take();
    require(next.level && *next.level == 72.3, "a good frame after any bytes is read", input);
    return 0;
}
