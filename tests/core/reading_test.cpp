// A reading's flags as stored, and what the core makes of a reading that is
// not a measurement.
#include <gtest/gtest.h>

#include "fakes.h"

namespace {

using namespace level_flag;

Reading Of(std::optional<double> level, FrequencyWeighting weighting, TimeWeighting time,
           uint32_t flags) {
    Reading reading;
    reading.level = level;
    reading.weighting = weighting;
    reading.time = time;
    reading.flags = flags;
    return reading;
}

TEST(Reading, FlagsTextAndMeasuring) {
    const struct {
        Reading reading;
        const char *text;
        bool measuring;
    } rows[] = {
        {SerialMeter::ReadingOf(214), "A", true},
        {SerialMeter::ReadingOf(-1), "A", false},
        {Of(61.3, FrequencyWeighting::C, TimeWeighting::Fast, 0), "C F", true},
        {Of(61.3, FrequencyWeighting::Z, TimeWeighting::Slow, kOver), "Z S over", true},
        {Of(61.3, FrequencyWeighting::A, TimeWeighting::Leq, kUnder), "A under", true},
        {Of(61.3, FrequencyWeighting::A, TimeWeighting::Fast, kHold), "A F hold", false},
        {Of(99.9, FrequencyWeighting::A, TimeWeighting::Fast, kMax | kBattery), "A F max battery",
         false},
        {Of(30.0, FrequencyWeighting::C, TimeWeighting::Slow, kMin), "C S min", false},
        {Of(130.2, FrequencyWeighting::A, TimeWeighting::Unknown,
            kHold | kMax | kMin | kOver | kUnder | kBattery),
         "A hold max min over under battery", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FlagsText(row.reading), row.text);
        EXPECT_EQ(Measuring(row.reading), row.measuring);
    }
}

// A meter that gives what the test says.
class ScriptedMeter : public Meter {
  public:
    std::deque<Reading> readings;
    std::string Kind() const override { return "scripted"; }
    bool Open(const std::string &) override { return true; }
    void Close() override {}
    std::string Line() const override { return "scripted"; }
    Reading Poll() override {
        Reading next = readings.front();
        readings.pop_front();
        return next;
    }
};

TEST(PollMeter, AHeldOrMaxValueShowsAndTriggersAsNoAnswerButIsJournaledAsGiven) {
    CallLog journal;
    Monitor state;
    FakeForm form{journal};
    FakeMedia media{journal};
    ScriptedMeter meter;
    FakeClock clock;
    FakeRecord record;
    Core core{state, form, media, meter, clock, record};
    StartUp(core);
    const Reading held = Of(95.0, FrequencyWeighting::A, TimeWeighting::Fast, kHold);
    const Reading high = Of(130.4, FrequencyWeighting::A, TimeWeighting::Fast, 0);
    for (int i = 0; i < 6; ++i)
        meter.readings.push_back(held);
    meter.readings.push_back(high);
    for (int i = 0; i < 6; ++i) {
        PollMeter(core);
        UpdateTrigger(core);
        EXPECT_EQ(form.text2, "  -25.5 dB(A)");
    }
    EXPECT_EQ(state.Recorder, RecorderState::Idle) << "a held 95 dB(A) triggers nothing";
    PollMeter(core);
    EXPECT_EQ(form.text2, "   130.4 dB(A)") << "no longer capped at the byte's 102.5";
    ASSERT_EQ(record.given.size(), 7u);
    EXPECT_EQ(record.given[0].level, 95.0);
    EXPECT_EQ(record.given[0].flags, kHold);
    EXPECT_EQ(record.given[6].level, 130.4);
}

} // namespace
