// The report's figures against values worked out by hand. Local time is
// Europe/Berlin (ctest sets TZ).
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "calendar.h"
#include "stats.h"

using namespace report;

namespace {

constexpr int64_t kMinute = 60000;
// 2026-12-29 12:00:00 +01:00
constexpr int64_t kNoon = 1798542000000;

// A stretch of ticks at one level, minutes from kNoon; no level: no answer.
struct Stretch {
    int from, to;
    std::optional<float> level;
};

std::vector<Reading> Ticks(const std::vector<Stretch> &stretches, int64_t origin = kNoon) {
    std::vector<Reading> readings;
    for (const auto &s : stretches)
        for (int64_t t = origin + s.from * kMinute; t < origin + s.to * kMinute; t += kTickMs)
            readings.push_back({t, s.level.value_or(-25.5f), s.level.has_value()});
    return readings;
}

struct HourCase {
    const char *name;
    std::vector<Stretch> stretches;
    std::vector<ThresholdChange> thresholds;
    std::optional<double> laeq, lmax, l10, l50, l90;
    double minutesAbove, share;
};

std::ostream &operator<<(std::ostream &out, const HourCase &c) {
    return out << c.name;
}

class HourFigures : public testing::TestWithParam<HourCase> {};

void ExpectNear(const std::optional<double> &actual, const std::optional<double> &expected,
                const char *what) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (expected) {
        EXPECT_NEAR(*actual, *expected, 0.005) << what;
    }
}

TEST_P(HourFigures, MatchHandComputedValues) {
    const HourCase &c = GetParam();
    Figures f = FiguresOf(Ticks(c.stretches), {kNoon, kNoon + 60 * kMinute}, c.thresholds);
    ExpectNear(f.laeq, c.laeq, "LAeq");
    ExpectNear(f.lmax, c.lmax, "LAFmax");
    ExpectNear(f.l10, c.l10, "L10");
    ExpectNear(f.l50, c.l50, "L50");
    ExpectNear(f.l90, c.l90, "L90");
    EXPECT_NEAR(f.minutesAbove, c.minutesAbove, 1e-9);
    EXPECT_NEAR(f.share, c.share, 1e-4);
}

const std::vector<ThresholdChange> k65 = {{kNoon, 65}};

INSTANTIATE_TEST_SUITE_P(
    Cases, HourFigures,
    testing::Values(
        HourCase{"Constant", {{0, 60, 60}}, k65, 60, 60, 60, 60, 60, 0, 1},
        // 10·lg((10^5 + 10^7) / 2) = 67.033; rank 3600 of 7200 is the last 50.
        HourCase{"HalfAndHalf", {{0, 30, 50}, {30, 60, 70}}, k65, 67.0329, 70, 70, 50, 50, 30, 1},
        // 720 at 40, 4680 at 50, 1200 at 60, 600 at 70: L90 is rank 720, the
        // last 40; L10 rank 6480 is a 60. LAeq 10·lg(7.6752e9 / 7200) = 60.278.
        HourCase{"FourLevels",
                 {{0, 5, 70}, {5, 15, 60}, {15, 54, 50}, {54, 60, 40}},
                 k65,
                 60.2776,
                 70,
                 60,
                 50,
                 40,
                 5,
                 1},
        HourCase{"HalfTheHourRead", {{0, 30, 55}}, k65, 55, 55, 55, 55, 55, 0, 0.5},
        // The unanswered ticks count nowhere, not as -25.5 dB(A).
        HourCase{"NoAnswerFor20Minutes",
                 {{0, 20, std::nullopt}, {20, 60, 60}},
                 {{kNoon - kMinute, 58}},
                 60,
                 60,
                 60,
                 60,
                 60,
                 40,
                 2.0 / 3},
        HourCase{"NothingRead",
                 {},
                 k65,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 0,
                 0},
        HourCase{"NoAnswerAtAll",
                 {{0, 60, std::nullopt}},
                 k65,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 std::nullopt,
                 0,
                 0},
        // The threshold in force at each reading: 65 until 12:30, then 55.
        HourCase{"ThresholdLowered",
                 {{0, 60, 60}},
                 {{kNoon - kMinute, 65}, {kNoon + 30 * kMinute, 55}},
                 60,
                 60,
                 60,
                 60,
                 60,
                 30,
                 1},
        // A reading at the threshold is not above it.
        HourCase{"AtTheThreshold", {{0, 60, 65}}, k65, 65, 65, 65, 65, 65, 0, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExceededLevel, NearestRankOfSmallSets) {
    std::vector<float> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(*ExceededLevel(ten, 10), 9); // rank ceil(0.9·10) = 9
    EXPECT_EQ(*ExceededLevel(ten, 50), 5); // rank 5
    EXPECT_EQ(*ExceededLevel(ten, 90), 1); // rank 1
    std::vector<float> one = {42};
    EXPECT_EQ(*ExceededLevel(one, 90), 42);
    EXPECT_EQ(*ExceededLevel(one, 10), 42);
}

TEST(ThresholdAt, BeforeBetweenAndAfterTheChanges) {
    std::vector<ThresholdChange> changes = {{100, 70}, {200, 60}};
    EXPECT_EQ(ThresholdAt(changes, 50), 70); // the first, before any
    EXPECT_EQ(ThresholdAt(changes, 100), 70);
    EXPECT_EQ(ThresholdAt(changes, 199), 70);
    EXPECT_EQ(ThresholdAt(changes, 200), 60);
    EXPECT_EQ(ThresholdAt({}, 0), kDefaultThreshold);
}

TEST(ThresholdChanges, EventsAndRecordingsInTimeOrder) {
    Recording r;
    r.started = 150;
    r.threshold = 75;
    auto changes = ThresholdChanges({{100, 70}, {200, 60}}, {r});
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1].t, 150);
    EXPECT_EQ(changes[1].value, 75);
}

struct GapCase {
    const char *name;
    std::vector<Stretch> stretches;
    int periodFrom, periodTo;  // minutes from kNoon
    std::vector<Gap> expected; // minutes from kNoon
};

std::ostream &operator<<(std::ostream &out, const GapCase &c) {
    return out << c.name;
}

class Gaps : public testing::TestWithParam<GapCase> {};

TEST_P(Gaps, AreFoundWithTheirKind) {
    const GapCase &c = GetParam();
    auto gaps =
        GapsOf(Ticks(c.stretches), {kNoon + c.periodFrom * kMinute, kNoon + c.periodTo * kMinute});
    ASSERT_EQ(gaps.size(), c.expected.size());
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(gaps[i].kind, c.expected[i].kind) << i;
        EXPECT_EQ(gaps[i].from, kNoon + c.expected[i].from * kMinute) << i;
        EXPECT_EQ(gaps[i].to, kNoon + c.expected[i].to * kMinute) << i;
    }
}

constexpr auto kOff = Gap::Kind::NotRunning;
constexpr auto kSilent = Gap::Kind::NoAnswer;

INSTANTIATE_TEST_SUITE_P(
    Cases, Gaps,
    testing::Values(
        GapCase{"None", {{0, 60, 50}}, 0, 60, {}},
        GapCase{"ProgramStopped", {{0, 30, 50}, {45, 60, 50}}, 0, 60, {{30, 45, kOff}}},
        GapCase{"MeterSilent", {{0, 20, std::nullopt}, {20, 60, 50}}, 0, 60, {{0, 20, kSilent}}},
        GapCase{"BeforeTheFirstAndAfterTheLast",
                {{10, 50, 50}},
                0,
                60,
                {{0, 10, kOff}, {50, 60, kOff}}},
        GapCase{"SilentUntilTheProgramStopped",
                {{0, 10, 50}, {10, 20, std::nullopt}, {30, 60, 50}},
                0,
                60,
                {{10, 20, kSilent}, {20, 30, kOff}}},
        GapCase{"NothingAtAll", {}, 0, 60, {{0, 60, kOff}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Gaps, AMissedTickOrTwoIsNoGap) {
    auto readings = Ticks({{0, 60, 50}});
    readings.erase(readings.begin() + 100, readings.begin() + 103); // 2 s between answers
    EXPECT_TRUE(GapsOf(readings, {kNoon, kNoon + 60 * kMinute}).empty());
}

TEST(Gaps, OneUnansweredTickIsAGapOfItsOwn) {
    auto readings = Ticks({{0, 60, 50}});
    readings[100].answered = false;
    auto gaps = GapsOf(readings, {kNoon, kNoon + 60 * kMinute});
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].kind, kSilent);
    EXPECT_EQ(gaps[0].from, kNoon + 100 * kTickMs);
    EXPECT_EQ(gaps[0].to, kNoon + 101 * kTickMs);
}

TEST(Envelope, KeepsEveryPeakAndLeavesColumnsWithoutAnswersOut) {
    auto readings = Ticks({{0, 20, 50}, {20, 40, std::nullopt}, {40, 60, 50}});
    readings[1500].level = 94; // one tick at 12:12:30, column 2 of 10
    readings[10].level = 31;
    auto columns = Envelope(readings, {kNoon, kNoon + 60 * kMinute}, 10);
    // Six minutes a column: 20-40 min leaves columns 4 and 5 without an answer.
    std::vector<int> indices;
    for (auto &c : columns)
        indices.push_back(c.index);
    EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 3, 6, 7, 8, 9}));
    EXPECT_EQ(columns[2].high, 94);
    EXPECT_EQ(columns[2].low, 50);
    EXPECT_EQ(columns[0].low, 31);
    EXPECT_EQ(columns[1].high, 50);
}

TEST(Night, TheLoudestHourAndTheNightsLevel) {
    // 2026-12-29 22:00 local is kNoon + 10 h; hours at 40, 45, 52, 48, then 40.
    int64_t night = kNoon + 600 * kMinute;
    auto readings =
        Ticks({{0, 60, 40}, {60, 120, 45}, {120, 180, 52}, {180, 240, 48}, {240, 480, 40}}, night);
    Span nightSpan{night, night + 480 * kMinute};
    auto hours = HoursOf(nightSpan);
    ASSERT_EQ(hours.size(), 8u);
    std::vector<Figures> figures;
    for (Span h : hours)
        figures.push_back(FiguresOf(readings, h, {}));
    Night n = NightOf(nightSpan, hours, figures, readings);
    ASSERT_TRUE(n.loudestHour);
    EXPECT_EQ(n.loudestHour->from, night + 120 * kMinute); // 00:00-01:00
    EXPECT_NEAR(*n.loudestLaeq, 52, 1e-9);
    // 10·lg((5·10^4 + 10^4.5 + 10^5.2 + 10^4.8) / 8) = 45.79
    EXPECT_NEAR(*n.laeq, 45.7865, 0.001);
}

TEST(Night, OneWithoutReadingsHasNoLoudestHour) {
    Span nightSpan{kNoon + 600 * kMinute, kNoon + 1080 * kMinute};
    auto hours = HoursOf(nightSpan);
    std::vector<Figures> figures(hours.size());
    Night n = NightOf(nightSpan, hours, figures, {});
    EXPECT_FALSE(n.loudestHour);
    EXPECT_FALSE(n.laeq);
}

TEST(DayAndNightLevels, EnergyMeanOverTheDaysHours) {
    auto readings = Ticks({{0, 60, 60}, {60, 120, 50}}, kNoon);
    // 10·lg((10^6 + 10^5) / 2) = 57.404
    EXPECT_NEAR(*EnergyMeanOver(readings, {{kNoon, kNoon + 120 * kMinute}}), 57.4036, 0.001);
}

struct TimeCase {
    const char *text;
    bool endOfDay;
    std::optional<int64_t> expected;
};

std::ostream &operator<<(std::ostream &out, const TimeCase &c) {
    return out << c.text;
}

class Times : public testing::TestWithParam<TimeCase> {};

TEST_P(Times, AreReadAsLocalUnlessAnOffsetIsGiven) {
    EXPECT_EQ(ParseTime(GetParam().text, GetParam().endOfDay), GetParam().expected);
}

constexpr int64_t kMidnight = kNoon - 12 * 60 * kMinute; // 2026-12-29 00:00 +01:00

INSTANTIATE_TEST_SUITE_P(
    Cases, Times,
    testing::Values(TimeCase{"2026-12-29", false, kMidnight},
                    TimeCase{"2026-12-29", true, kMidnight + 24 * 60 * kMinute},
                    TimeCase{"2026-12-29T12:00", false, kNoon},
                    TimeCase{"2026-12-29 12:00:30", false, kNoon + 30000},
                    TimeCase{"2026-12-29T11:00Z", false, kNoon},
                    TimeCase{"2026-12-29T13:00+02:00", false, kNoon},
                    TimeCase{"2026-12-29T06:30-0430", false, kNoon},
                    // summer time: 12:00 local is 10:00 UTC
                    TimeCase{"2026-07-01T12:00", false, 1782900000000},
                    TimeCase{"2026-02-29", false, std::nullopt},
                    TimeCase{"2026-13-01", false, std::nullopt},
                    TimeCase{"2026-12-29T24:00", false, std::nullopt},
                    TimeCase{"29.12.2026", false, std::nullopt},
                    TimeCase{"2026-12-29T12", false, std::nullopt},
                    TimeCase{"gestern", false, std::nullopt}, TimeCase{"", false, std::nullopt}));

TEST(Hours, ACutFirstHourAndTheShortSpringNight) {
    auto hours = HoursOf({kNoon + 30 * kMinute, kNoon + 150 * kMinute});
    ASSERT_EQ(hours.size(), 3u);
    EXPECT_EQ(hours[0].from, kNoon + 30 * kMinute);
    EXPECT_EQ(hours[0].to, kNoon + 60 * kMinute);
    EXPECT_EQ(hours[2].to, kNoon + 150 * kMinute);
    // 2026-03-29 00:00 to 06:00 local: the clocks skip 02:00-03:00.
    auto spring =
        HoursOf({*ParseTime("2026-03-29T00:00", false), *ParseTime("2026-03-29T06:00", false)});
    EXPECT_EQ(spring.size(), 5u);
    EXPECT_EQ(ClockText(spring[2].from), "03:00");
}

TEST(Dates, DaysAndNightsCutToThePeriod) {
    // 2026-12-29 12:00 to 2026-12-31 03:00.
    auto dates = DatesOf({kNoon, kNoon + (24 + 15) * 60 * kMinute});
    ASSERT_EQ(dates.size(), 2u);
    EXPECT_EQ(DateText(dates[0].midnight), "29.12.2026");
    ASSERT_TRUE(dates[0].day);
    EXPECT_EQ(dates[0].day->from, kNoon);
    EXPECT_EQ(ClockText(dates[0].day->to), "22:00");
    ASSERT_TRUE(dates[1].night);
    EXPECT_EQ(ClockText(dates[1].night->to), "03:00"); // cut
    EXPECT_TRUE(dates[1].day);
}

} // namespace

// The diary's summary by kind: a mark counts once in its part of the day and
// lasts no time; a tag lasts its recording; the levels are those during the
// tagged recording and in the minute around each mark.
TEST(SummaryByKind, CountsPartsOfTheDayDurationsAndLevels) {
    // 60 dB from noon for 10 minutes, 80 dB for minutes 20 to 22.
    const auto readings = Ticks({{0, 10, 60.f}, {20, 22, 80.f}});
    Recording tagged;
    tagged.id = 7;
    tagged.started = kNoon + 20 * kMinute;
    tagged.ended = kNoon + 22 * kMinute;
    auto note = [](int64_t t, const char *kind, std::optional<int64_t> recording = {}) {
        Note n;
        n.t = t;
        n.kind = kind;
        n.recording = recording;
        return n;
    };
    const std::vector<Note> notes = {
        note(kNoon + 5 * kMinute, "Bass"),      // day
        note(kNoon - 5 * 3600000 + 30, "Bass"), // 07:00: morning
        note(kNoon + 7 * 3600000, "Bass"),      // 19:00: evening
        note(kNoon + 11 * 3600000, "Hund"),     // 23:00: night
        note(kNoon + 20 * kMinute, "Musik", 7), // the tag
        note(kNoon + 6 * kMinute, ""),          // no kind: not counted
    };
    const auto kinds = SummaryByKind(notes, {tagged}, readings, LocalHour);
    ASSERT_EQ(kinds.size(), 3u);
    EXPECT_EQ(kinds[0].kind, "Bass");
    EXPECT_EQ(kinds[0].count, 3);
    EXPECT_EQ(std::vector<int>(kinds[0].parts, kinds[0].parts + kDayParts),
              (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(kinds[0].totalMs, 0);
    ASSERT_TRUE(kinds[0].laeq); // the minute around the day's mark: 60 dB throughout
    EXPECT_NEAR(*kinds[0].laeq, 60, 1e-9);
    const auto &hund = kinds[1].kind == "Hund" ? kinds[1] : kinds[2];
    const auto &musik = kinds[1].kind == "Musik" ? kinds[1] : kinds[2];
    EXPECT_EQ(hund.parts[kNight], 1);
    EXPECT_FALSE(hund.laeq) << "no readings at 23:00";
    EXPECT_EQ(musik.totalMs, 2 * kMinute);
    EXPECT_EQ(musik.longestMs, 2 * kMinute);
    ASSERT_TRUE(musik.lmax);
    EXPECT_EQ(*musik.lmax, 80);
}

TEST(SummaryByKind, PartsOfTheDayAtTheirBounds) {
    const struct {
        int hour;
        DayPart part;
    } cases[] = {{5, kNight},    {6, kMorning},  {7, kMorning}, {8, kDay},  {17, kDay},
                 {18, kEvening}, {21, kEvening}, {22, kNight},  {0, kNight}};
    for (const auto &c : cases)
        EXPECT_EQ(DayPartOf(c.hour), c.part) << c.hour;
}
