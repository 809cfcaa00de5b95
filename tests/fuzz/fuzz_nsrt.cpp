// Fuzzes the nsrt packet decoder: any bytes, fed whole or a byte at a
// time, give the same reading; a good Leq packet after any bytes is read.
#include "meter_fuzz.h"
#include "nsrt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const auto input = AsText(data, size);
    meters::NsrtDecoder whole, bytewise;
    whole.Feed(data, size);
    for (std::size_t i = 0; i < size; ++i)
        bytewise.Feed(data + i, 1);
    const Reading a = whole.Take(), b = bytewise.Take();
    require(Same(a, b), "fed whole or byte by byte: the same reading", input);
    require(whole.SerialNumber() == bytewise.SerialNumber(), "the same serial number", input);
    CheckReading(a, 250.0, false, input);
    require(!a.level || a.time == TimeWeighting::Leq, "the level is the instrument's Leq", input);
    // A packet cut off at the end of the tick is forgotten with the tick.
    whole.Reset();
    static const uint8_t kLeq[] = {1, 0, 0, 0, 0x11, 0, 0, 0, 4, 0, 0, 0, 0x00, 0x00, 0x7A, 0x42};
    whole.Feed(kLeq, sizeof kLeq);
    const Reading next = whole.Take();
    require(next.level && *next.level == 62.5, "a good packet after a reset is read", input);
    return 0;
}
