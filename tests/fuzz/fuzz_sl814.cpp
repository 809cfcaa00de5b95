// Fuzzes the sl814 answer decoder: any bytes, fed whole or a byte at a
// time, give the same answer; the right answer after any bytes is read
// unless an answer to this poll was already among them.
#include "meter_fuzz.h"
#include "sl814.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const auto input = AsText(data, size);
    if (size == 0)
        return 0;
    const uint8_t poll = data[0] % 255; // the first byte picks the poll
    meters::Sl814Decoder whole, bytewise;
    whole.Expect(poll);
    bytewise.Expect(poll);
    whole.Feed(data + 1, size - 1);
    for (std::size_t i = 1; i < size; ++i)
        bytewise.Feed(data + i, 1);
    require(Same(whole.Answer(), bytewise.Answer()), "fed whole or byte by byte: the same answer",
            input);
    CheckReading(whole.Answer(), 204.7, true, input);
    if (!whole.Answered()) {
        const uint8_t answer[] = {0x02, 0x58, uint8_t(poll + 1), 0x0D};
        whole.Feed(answer, sizeof answer);
        require(whole.Answered() && *whole.Answer().level == 60.0,
                "the answer after any bytes is read", input);
    }
    return 0;
}
