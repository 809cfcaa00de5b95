// Fuzzes the gm1356 report decoder: a reading only from a well-formed
// report, and then exactly what its bits say.
#include "gm1356.h"
#include "meter_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const auto input = AsText(data, size);
    const Reading r = meters::Gm1356Decoder::Report(data, size);
    CheckReading(r, 200.0, true, input);
    if (!r.level)
        return 0;
    require(size >= 8, "a whole report", input);
    require((data[0] << 8 | data[1]) == int(std::lround(*r.level * 10)), "the level's tenths",
            input);
    require((r.weighting == FrequencyWeighting::C) == bool(data[2] & 0x10), "the weighting bit",
            input);
    require((r.time == TimeWeighting::Slow) == bool(data[2] & 0x40), "the time weighting bit",
            input);
    require(bool(r.flags & level_flag::kMax) == bool(data[2] & 0x20), "the max bit", input);
    require(!(r.flags & (level_flag::kHold | level_flag::kMin | level_flag::kBattery)),
            "no flags the report cannot carry", input);
    return 0;
}
