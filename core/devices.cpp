#include "devices.h"

bool Measuring(const Reading &reading) {
    using namespace level_flag;
    return reading.level.has_value() && (reading.flags & (kHold | kMax | kMin)) == 0;
}

std::string FlagsText(const Reading &reading) {
    static constexpr const char *kWeighting[] = {"A", "C", "Z"};
    std::string text = kWeighting[static_cast<int>(reading.weighting)];
    if (reading.time == TimeWeighting::Fast)
        text += " F";
    else if (reading.time == TimeWeighting::Slow)
        text += " S";
    static constexpr struct {
        uint32_t bit;
        const char *word;
    } kWords[] = {{level_flag::kHold, "hold"},   {level_flag::kMax, "max"},
                  {level_flag::kMin, "min"},     {level_flag::kOver, "over"},
                  {level_flag::kUnder, "under"}, {level_flag::kBattery, "battery"}};
    for (const auto &word : kWords)
        if (reading.flags & word.bit)
            text += std::string(" ") + word.word;
    return text;
}
