// Fuzzes the pce322a frame decoder: any bytes, fed whole or a byte at a
// time, give the same reading; a good frame after any bytes is read.
#include "meter_fuzz.h"
#include "pce322a.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const auto input = AsText(data, size);
    meters::Pce322aDecoder whole, bytewise;
    whole.Feed(data, size);
    for (std::size_t i = 0; i < size; ++i)
        bytewise.Feed(data + i, 1);
    const Reading a = whole.Take(), b = bytewise.Take();
    require(Same(a, b), "fed whole or byte by byte: the same reading", input);
    CheckReading(a, 200.0, true, input);
    // A cut frame left over may swallow one good frame, never two.
    static const uint8_t kFrame[] = {0x7F, 0x02, 0x71, 0x00, 0x00, 0x24, 0x05,
                                     0x11, 0x0E, 0x1E, 0x2A, 0x01, 0x00};
    whole.Feed(kFrame, sizeof kFrame);
    whole.Feed(kFrame, sizeof kFrame);
    const Reading next = whole.Take();
    require(next.level && *next.level == 62.5, "a good frame after any bytes is read", input);
    return 0;
}
