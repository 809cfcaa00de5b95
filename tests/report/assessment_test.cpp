// The rules' figures against values worked out by hand. Local time is
// Europe/Berlin (ctest sets TZ).
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <optional>
#include <sstream>

#include "assessment.h"
#include "local_time.h"

using namespace report;

namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 60 * kMinute;

void AddTicks(std::vector<Reading> &readings, int64_t from, int64_t to, float level) {
    for (int64_t t = from; t < to; t += kTickMs)
        readings.push_back({t, level, true});
}

// Sixteen hours from 06:00 of a date, each at its constant level (none: not measured).
std::vector<Reading> DayOfHours(int y, int m, int d, const std::vector<std::optional<float>> &h) {
    std::vector<Reading> readings;
    for (size_t i = 0; i < h.size(); ++i)
        if (h[i])
            AddTicks(readings, Local(y, m, d, 6 + int(i)), Local(y, m, d, 7 + int(i)), *h[i]);
    return readings;
}

std::vector<std::optional<float>> Hours(float level, int count = 16) {
    return std::vector<std::optional<float>>(count, level);
}

const TaDay *DayOf(const Assessment &a, int64_t midnight) {
    for (const TaDay &d : a.taLaerm)
        if (d.midnight == midnight)
            return &d;
    return nullptr;
}

// ---- TA Lärm, the day ---------------------------------------------------

struct DayCase {
    const char *name;
    int y, m, d;
    Area area;
    std::vector<std::optional<float>> hours; // 06–07 ... 21–22
    double laeq, lr, kr, coverage;
    bool sundayOrHoliday, exceeds;
};

std::ostream &operator<<(std::ostream &out, const DayCase &c) {
    return out << c.name;
}

class TaLaermDay : public testing::TestWithParam<DayCase> {};

// TA Lärm A.1.4: Lr = 10·lg(1/Tr · Σ Tj·10^(0.1·(LAeq,j + KI,j + KR,j))), KR = 6 dB in
// the hours of 6.5, only in the areas 6.1 e–g.
TEST_P(TaLaermDay, RatingLevelWithTheSensitivityHours) {
    const DayCase &c = GetParam();
    Measurements m;
    m.readings = DayOfHours(c.y, c.m, c.d, c.hours);
    Span period{Local(c.y, c.m, c.d, 0), Local(c.y, c.m, c.d + 1, 0)};
    Assessment a = Assess(m, period, c.area, 0);
    const TaDay *day = DayOf(a, period.from);
    ASSERT_TRUE(day && day->day);
    const RatedPeriod &p = *day->day;
    EXPECT_EQ(day->sundayOrHoliday, c.sundayOrHoliday);
    EXPECT_NEAR(*p.laeq, c.laeq, 0.005);
    EXPECT_NEAR(*p.lr, c.lr, 0.005);
    EXPECT_NEAR(*p.kr, c.kr, 0.005);
    EXPECT_NEAR(*p.ki, 0, 1e-9); // constant levels: the 5-s maxima are the levels
    EXPECT_NEAR(p.coverage, c.coverage, 1e-9);
    EXPECT_EQ(p.exceeds, c.exceeds);
}

// All 16 hours at 50: on a working day 3 hours get 6 dB,
// 50 + 10·lg((13 + 3·10^0.6)/16) = 51.928; on a Sunday or holiday 7 hours,
// 50 + 10·lg((9 + 7·10^0.6)/16) = 53.625.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaLaermDay,
    testing::Values(
        DayCase{"WorkingDayWA", 2026, 12, 29, Area::WA, Hours(50), 50, 51.928, 1.928, 1, false,
                false},
        DayCase{"SaturdayIsAWorkingDay", 2026, 12, 19, Area::WA, Hours(50), 50, 51.928, 1.928, 1,
                false, false},
        DayCase{"SundayWA", 2026, 12, 27, Area::WA, Hours(50), 50, 53.625, 3.625, 1, true, false},
        DayCase{"ChristmasDayWR", 2026, 12, 25, Area::WR, Hours(50), 50, 53.625, 3.625, 1, true,
                true},
        DayCase{"GoodFridayKur", 2026, 4, 3, Area::Kur, Hours(50), 50, 53.625, 3.625, 1, true,
                true},
        // No surcharge outside the areas e–g, also not on a Sunday.
        DayCase{"SundayMischgebiet", 2026, 12, 27, Area::Kern, Hours(50), 50, 50, 0, 1, true,
                false},
        DayCase{"InsideADwelling", 2026, 12, 29, Area::Innen, Hours(36), 36, 36, 0, 1, false, true},
        // 06–07 at 60, the rest at 45: Lr = 10·lg((10^6.6 + 2·10^5.1 + 13·10^4.5)/16) =
        // 54.628, rounded 55, not above WA's 55; LAeq 10·lg((10^6 + 15·10^4.5)/16) = 49.645.
        DayCase{"LoudFirstHourWA",
                2026,
                12,
                29,
                Area::WA,
                {60, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45},
                49.645,
                54.628,
                4.983,
                1,
                false,
                false},
        // Only 06–14 measured: the rating is over those 8 hours, 50 + 10·lg((7 + 10^0.6)/8)
        // = 51.376, and the day's coverage is 50 %.
        DayCase{"HalfTheDayMeasured",
                2026,
                12,
                29,
                Area::WA,
                {50, 50, 50, 50, 50, 50, 50, 50},
                50,
                51.376,
                1.376,
                0.5,
                false,
                false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- TA Lärm, tones and information ---------------------------------------

struct TaggedSpan {
    int fromHour, fromMinute, toHour, toMinute;
    const char *kind;
};

struct ToneCase {
    const char *name;
    Area area;
    std::vector<TaggedSpan> tagged;
    double surcharge;
    double lr, kt, kr;
    int taggedHours;
};

std::ostream &operator<<(std::ostream &out, const ToneCase &c) {
    return out << c.name;
}

class TaLaermTone : public testing::TestWithParam<ToneCase> {};

// TA Lärm A.3.3.5: K_T of 3 or 6 dB for the hours j in which a tone stands out
// or the noise carries information, in Lr = 10·lg(1/Tr · Σ Tj·10^(0.1·(LAeq,j +
// KI,j + KT,j + KR,j))) (A.1.4). All 16 hours of a working day at 50 dB(A); the
// tags of recordings decide which hours are tonal (Maschine, Bass) or
// informational (Musik, Stimmen).
TEST_P(TaLaermTone, TaggedHoursGetTheSurcharge) {
    const ToneCase &c = GetParam();
    Measurements m;
    m.readings = DayOfHours(2026, 12, 29, Hours(50));
    for (const TaggedSpan &t : c.tagged)
        m.tagged.push_back({Local(2026, 12, 29, t.fromHour, t.fromMinute),
                            Local(2026, 12, 29, t.toHour, t.toMinute), ContentOfKind(t.kind)});
    Span period{Local(2026, 12, 29, 0), Local(2026, 12, 30, 0)};
    Assessment a = Assess(m, period, c.area, 0, c.surcharge);
    const TaDay *day = DayOf(a, period.from);
    ASSERT_TRUE(day && day->day && day->day->kt);
    EXPECT_NEAR(*day->day->laeq, 50, 1e-6);
    EXPECT_NEAR(*day->day->lr, c.lr, 0.0005);
    EXPECT_NEAR(*day->day->kt, c.kt, 0.0005);
    EXPECT_NEAR(*day->day->kr, c.kr, 0.0005);
    EXPECT_NEAR(*day->day->ki, 0, 1e-9);
    EXPECT_EQ(a.taggedHours, c.taggedHours);
    EXPECT_EQ(a.toneSurcharge, c.surcharge);
}

// One hour of 16 with 3 dB: 50 + 10·lg((15 + 10^0.3)/16) = 50.262; two with 3 dB:
// 50 + 10·lg((14 + 2·10^0.3)/16) = 50.509; one with 6 dB: 50 + 10·lg((15 + 10^0.6)/16)
// = 50.742. In WA the 20–21 hour also has KR: 50 + 10·lg((13 + 2·10^0.6 + 10^1.2)/16)
// = 53.619, of which KT 0.742 and KR 2.877.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaLaermTone,
    testing::Values(
        ToneCase{"NoTag", Area::Kern, {}, 3, 50, 0, 0, 0},
        ToneCase{"BassIsTonal", Area::Kern, {{10, 15, 10, 20, "Bass"}}, 3, 50.262, 0.262, 0, 1},
        ToneCase{
            "KindInAnyCase", Area::Kern, {{10, 15, 10, 20, "MASCHINE"}}, 3, 50.262, 0.262, 0, 1},
        ToneCase{"MusikIsInformational",
                 Area::Kern,
                 {{10, 15, 10, 20, "Musik"}},
                 6,
                 50.742,
                 0.742,
                 0,
                 1},
        ToneCase{"StimmenAcrossTheHour",
                 Area::Kern,
                 {{10, 50, 11, 10, "Stimmen"}},
                 3,
                 50.509,
                 0.509,
                 0,
                 2},
        ToneCase{"TwoTagsInOneHourCountOnce",
                 Area::Kern,
                 {{10, 5, 10, 6, "Bass"}, {10, 40, 10, 41, "Musik"}},
                 3,
                 50.262,
                 0.262,
                 0,
                 1},
        ToneCase{"OtherKindsAddNothing",
                 Area::Kern,
                 {{9, 0, 9, 5, "Tür"}, {12, 0, 12, 5, "Trittschall"}, {13, 0, 13, 1, "Hund"}},
                 3,
                 50,
                 0,
                 0,
                 0},
        ToneCase{"WithTheSensitivityHours",
                 Area::WA,
                 {{20, 30, 20, 35, "Musik"}},
                 6,
                 53.619,
                 0.742,
                 2.877,
                 1}),
    [](const auto &info) { return std::string(info.param.name); });

// The night's Lr is its loudest hour's with KT: a tagged hour at 35 dB(A) with 6 dB
// (41) is louder than an untagged one at 38.
TEST(TaLaermTone, TheLoudestNightHourWithItsSurcharge) {
    Measurements m;
    for (int h = 22; h < 30; ++h)
        AddTicks(m.readings, Local(2026, 12, 29, h), Local(2026, 12, 29, h + 1), h == 23 ? 38 : 35);
    m.tagged.push_back(
        {Local(2026, 12, 30, 2, 10), Local(2026, 12, 30, 2, 12), ContentOfKind("Stimmen")});
    Assessment a = Assess(m, {Local(2026, 12, 29, 22), Local(2026, 12, 30, 6)}, Area::WA, 0,
                          kToneSurchargeHigh);
    const TaDay *d = DayOf(a, Local(2026, 12, 29, 0));
    ASSERT_TRUE(d && d->night && d->loudestHour);
    EXPECT_EQ(*d->loudestHour, Local(2026, 12, 30, 2));
    EXPECT_NEAR(*d->night->laeq, 35, 1e-6);
    EXPECT_NEAR(*d->night->kt, 6, 1e-9);
    EXPECT_NEAR(*d->night->lr, 41, 1e-6);
    EXPECT_TRUE(d->night->exceeds); // WA at night: 40
}

TEST(TaLaermTone, KindsAndWhatTheySay) {
    const std::pair<const char *, Content> kinds[] = {
        {"Maschine", Content::Tonal},      {"bass", Content::Tonal},
        {"Musik", Content::Informational}, {"stimmen", Content::Informational},
        {"Trittschall", Content::None},    {"Tür", Content::None},
        {"Bohren", Content::None},         {"Hund", Content::None},
        {"Sonstiges", Content::None},      {"", Content::None},
        {"Bass hum", Content::None}, // any other word is a kind of its own
    };
    for (const auto &[kind, content] : kinds)
        EXPECT_EQ(ContentOfKind(kind), content) << kind;
}

// ---- TA Lärm, the night -------------------------------------------------

TEST(TaLaermNight, TheLoudestFullHourIsTwoOClock) {
    Measurements m;
    for (int h = 22; h < 30; ++h)
        AddTicks(m.readings, Local(2026, 12, 29, h), Local(2026, 12, 29, h + 1), h == 26 ? 42 : 35);
    Span period{Local(2026, 12, 29, 22), Local(2026, 12, 30, 6)};
    Assessment a = Assess(m, period, Area::WA, 0);
    const TaDay *d = DayOf(a, Local(2026, 12, 29, 0));
    ASSERT_TRUE(d && d->night);
    EXPECT_FALSE(d->day);
    ASSERT_TRUE(d->loudestHour);
    EXPECT_EQ(*d->loudestHour, Local(2026, 12, 30, 2));
    EXPECT_NEAR(*d->night->lr, 42, 1e-6);
    EXPECT_NEAR(*d->night->laeq, 42, 1e-6);
    EXPECT_NEAR(d->night->coverage, 1, 1e-9);
    EXPECT_TRUE(d->night->exceeds); // WA at night: 40
}

// TA Lärm A.2.5.3: KI = LAFTeq − LAeq, LAFTeq from the 5-s clock maxima. One reading
// at 61 in an hour at 30: LAeq 10·lg((7199·10^3 + 10^6.1)/7200) = 30.699, LAFTeq
// 10·lg((719·10^3 + 10^6.1)/720) = 34.389. 61 is above the night's single-peak limit
// of WA (40 + 20 = 60).
TEST(TaLaermNight, ImpulseSurchargeAndASinglePeak) {
    Measurements m;
    int64_t from = Local(2026, 12, 30, 3);
    AddTicks(m.readings, from, from + kHour, 30);
    m.readings[1000].level = 61;
    Assessment a = Assess(m, {from, from + kHour}, Area::WA, 0);
    const TaDay *d = DayOf(a, Local(2026, 12, 29, 0));
    ASSERT_TRUE(d && d->night && d->night->ki);
    EXPECT_NEAR(*d->night->laeq, 30.699, 0.001);
    EXPECT_NEAR(*d->night->ki, 34.389 - 30.699, 0.001);
    EXPECT_NEAR(*d->night->lr, 34.389, 0.001);
    EXPECT_NEAR(*d->night->peakMax, 61, 1e-9);
    EXPECT_TRUE(d->night->exceeds);
    EXPECT_FALSE(a.maximaFromSeconds);
    // One eighth of the night was measured.
    EXPECT_NEAR(d->night->coverage, 0.125, 1e-9);
}

TEST(TaLaermNight, MaximaFromTheMicrophonesSeconds) {
    Measurements m;
    int64_t from = Local(2026, 12, 29, 12);
    AddTicks(m.readings, from, from + kHour, 50);
    for (int64_t t = from; t < from + kHour; t += 1000)
        m.seconds.push_back({t, 56.0f, 80.0f});
    Assessment a = Assess(m, {from, from + kHour}, Area::WA, 0);
    ASSERT_TRUE(a.maximaFromSeconds);
    const RatedPeriod &day = *DayOf(a, Local(2026, 12, 29, 0))->day;
    EXPECT_NEAR(*day.ki, 6, 1e-6);
    EXPECT_NEAR(*day.lr, 56, 1e-6);
    EXPECT_NEAR(*day.peakMax, 56, 1e-6);
}

// The night daylight saving time ends has nine hours; the second 02:00 (CET) is its own.
TEST(TaLaermNight, TheRepeatedHourWhenDaylightSavingTimeEnds) {
    Measurements m;
    int64_t from = Local(2026, 10, 24, 22), to = Local(2026, 10, 25, 6);
    int64_t secondTwo = Local(2026, 10, 25, 2, 0, 0, 0); // CET
    ASSERT_EQ(to - from, 9 * kHour);
    AddTicks(m.readings, from, secondTwo, 35);
    AddTicks(m.readings, secondTwo, secondTwo + kHour, 44);
    AddTicks(m.readings, secondTwo + kHour, to, 35);
    Assessment a = Assess(m, {from, to}, Area::WA, 0);
    const TaDay *d = DayOf(a, Local(2026, 10, 24, 0));
    ASSERT_TRUE(d && d->loudestHour);
    EXPECT_EQ(*d->loudestHour, secondTwo);
    EXPECT_NEAR(d->night->coverage, 1, 1e-9);
}

// ---- DIN 15905-5 --------------------------------------------------------

struct VenueCase {
    const char *name;
    std::vector<float> halfHours; // from 20:00
    double correction;
    std::vector<bool> exceeded;
    std::vector<double> twoHour;
    std::vector<bool> twoHourExceeded;
};

std::ostream &operator<<(std::ostream &out, const VenueCase &c) {
    return out << c.name;
}

class Venue : public testing::TestWithParam<VenueCase> {};

// DIN 15905-5: LAeq of each 30 min above 99 dB(A) exceeds; the energy mean over up to
// two hours is the alternative. 101, 97, 97, 97: 10·lg((10^10.1 + 3·10^9.7)/4) = 98.393.
TEST_P(Venue, HalfHoursAndTheTwoHourMean) {
    const VenueCase &c = GetParam();
    Measurements m;
    int64_t start = Local(2026, 12, 29, 20);
    for (size_t i = 0; i < c.halfHours.size(); ++i)
        AddTicks(m.readings, start + i * kHalfHourMs, start + (i + 1) * kHalfHourMs,
                 c.halfHours[i]);
    Assessment a = Assess(m, {start, start + 4 * kHour}, Area::WA, c.correction);
    ASSERT_EQ(a.halfHours.size(), c.halfHours.size());
    for (size_t i = 0; i < c.halfHours.size(); ++i) {
        EXPECT_NEAR(a.halfHours[i].laeq, c.halfHours[i] + c.correction, 1e-6) << i;
        EXPECT_EQ(a.halfHours[i].exceeded, c.exceeded[i]) << i;
        EXPECT_EQ(a.halfHours[i].span.from, start + int64_t(i) * kHalfHourMs);
    }
    ASSERT_EQ(a.twoHours.size(), c.twoHour.size());
    for (size_t i = 0; i < c.twoHour.size(); ++i) {
        EXPECT_NEAR(a.twoHours[i].laeq, c.twoHour[i], 0.001) << i;
        EXPECT_EQ(a.twoHours[i].exceeded, c.twoHourExceeded[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Venue,
                         testing::Values(VenueCase{"OneHalfHourAbove",
                                                   {101, 97, 97, 97},
                                                   0,
                                                   {true, false, false, false},
                                                   {98.393},
                                                   {false}},
                                         VenueCase{"WithTheCorrection",
                                                   {101, 97, 97, 97},
                                                   1,
                                                   {true, false, false, false},
                                                   {99.393},
                                                   {true}},
                                         VenueCase{"AtTheLimit", {99}, 0, {false}, {99}, {false}},
                                         // Five half-hours: two hours, then the fifth alone.
                                         VenueCase{"FiveHalfHours",
                                                   {95, 95, 95, 95, 100},
                                                   0,
                                                   {false, false, false, false, true},
                                                   {95, 100},
                                                   {false, true}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Venue, PeakAbove135DbC) {
    Measurements m;
    int64_t start = Local(2026, 12, 29, 20);
    AddTicks(m.readings, start, start + kHalfHourMs, 90);
    for (int64_t t = start; t < start + kHalfHourMs; t += 1000)
        m.seconds.push_back({t, 92.0f, t == start + 600000 ? 135.5f : 120.0f});
    Assessment a = Assess(m, {start, start + kHalfHourMs}, Area::WA, 0);
    ASSERT_EQ(a.halfHours.size(), 1u);
    EXPECT_NEAR(*a.halfHours[0].lcpeak, 135.5, 1e-6);
    EXPECT_TRUE(a.halfHours[0].exceeded);
}

TEST(Venue, AGapIsMarkedByItsCoverage) {
    Measurements m;
    int64_t start = Local(2026, 12, 29, 20);
    AddTicks(m.readings, start, start + 20 * kMinute, 95); // 20 of 30 minutes
    Assessment a = Assess(m, {start, start + kHalfHourMs}, Area::WA, 0);
    ASSERT_EQ(a.halfHours.size(), 1u);
    EXPECT_NEAR(a.halfHours[0].coverage, 2.0 / 3, 1e-9);
    EXPECT_LT(a.halfHours[0].coverage, kEnoughCoverage);
    EXPECT_NEAR(a.halfHours[0].laeq, 95, 1e-6); // not lowered by the missing ten minutes
}

// ---- WHO night ----------------------------------------------------------

struct EventCase {
    const char *name;
    std::vector<std::pair<double, double>> loud; // seconds from 23:10, from–to, at 50 dB
    int events;
};

std::ostream &operator<<(std::ostream &out, const EventCase &c) {
    return out << c.name;
}

class Nat45 : public testing::TestWithParam<EventCase> {};

// An event: readings at or above 45 dB; stretches less than 3 s apart are one.
TEST_P(Nat45, Counted) {
    const EventCase &c = GetParam();
    Measurements m;
    int64_t origin = Local(2026, 12, 29, 23, 10);
    AddTicks(m.readings, Local(2026, 12, 29, 23), Local(2026, 12, 30, 7), 38);
    for (auto [from, to] : c.loud)
        for (auto &r : m.readings)
            if (r.t >= origin + int64_t(from * 1000) && r.t < origin + int64_t(to * 1000))
                r.level = 50;
    Assessment a = Assess(m, {Local(2026, 12, 29, 23), Local(2026, 12, 30, 7)}, Area::WA, 0);
    ASSERT_EQ(a.nights.size(), 1u);
    EXPECT_EQ(a.nights[0].nat45, c.events);
    EXPECT_NEAR(a.nights[0].coverage, 1, 1e-9);
}

// The last loud reading of a stretch from 0 to 2 s is at 1.5 s.
INSTANTIATE_TEST_SUITE_P(Cases, Nat45,
                         testing::Values(EventCase{"None", {}, 0}, EventCase{"One", {{0, 2}}, 1},
                                         EventCase{"TwoAndAHalfSecondsApart", {{0, 2}, {4, 5}}, 1},
                                         EventCase{"ThreeSecondsApart", {{0, 2}, {4.5, 5}}, 2},
                                         EventCase{"FourSecondsApart", {{0, 2}, {5.5, 6}}, 2},
                                         EventCase{"AtExactly45", {}, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WhoNight, LnightIsTheLaeqFrom23To07) {
    Measurements m;
    // 22–23 at 60 lies outside; 23–07: 4 h at 38 and 4 h at 44:
    // 10·lg((10^3.8 + 10^4.4)/2) = 41.963.
    AddTicks(m.readings, Local(2026, 12, 29, 22), Local(2026, 12, 29, 23), 60);
    AddTicks(m.readings, Local(2026, 12, 29, 23), Local(2026, 12, 30, 3), 38);
    AddTicks(m.readings, Local(2026, 12, 30, 3), Local(2026, 12, 30, 7), 44);
    Assessment a = Assess(m, {Local(2026, 12, 29, 22), Local(2026, 12, 30, 7)}, Area::WA, 0);
    ASSERT_EQ(a.nights.size(), 1u);
    EXPECT_NEAR(*a.nights[0].lnight, 41.963, 0.001);
    EXPECT_NEAR(*a.nights[0].lamaxMax, 44, 1e-9);
    EXPECT_EQ(a.nights[0].nat45, 0);
}

TEST(Nat45, ALevelOfExactly45IsAnEvent) {
    std::vector<Reading> r;
    AddTicks(r, 0, 10000, 44.5f);
    r[5].level = 45;
    EXPECT_EQ(EventsAbove(r, {0, 10000}, 45, 3000), 1);
}

// ---- workplace ----------------------------------------------------------

struct ShiftCase {
    const char *name;
    double hours, level;
    std::optional<float> lcpeak;
    double lex;
    bool lower, upper;
};

std::ostream &operator<<(std::ostream &out, const ShiftCase &c) {
    return out << c.name;
}

class Workplace : public testing::TestWithParam<ShiftCase> {};

// LärmVibrationsArbSchV § 2 / 2003/10/EC Art. 2: LEX,8h = 10·lg(1/8 h · Σ 10^(0.1·L)·Δt);
// action values § 6: 80/135 and 85/137.
TEST_P(Workplace, DailyExposure) {
    const ShiftCase &c = GetParam();
    Measurements m;
    int64_t from = Local(2026, 12, 29, 6);
    int64_t to = from + int64_t(c.hours * kHour);
    AddTicks(m.readings, from, to, float(c.level));
    if (c.lcpeak)
        m.seconds.push_back({from + kMinute, std::nullopt, c.lcpeak});
    Assessment a = Assess(m, {Local(2026, 12, 29, 0), Local(2026, 12, 30, 0)}, Area::WA, 0);
    ASSERT_EQ(a.workDays.size(), 1u);
    const WorkDay &w = a.workDays[0];
    EXPECT_NEAR(w.lex8h, c.lex, 0.001);
    EXPECT_EQ(w.lower, c.lower);
    EXPECT_EQ(w.upper, c.upper);
    EXPECT_NEAR(w.hours, c.hours, 1e-9);
    EXPECT_NEAR(w.coverage, 1, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Workplace,
    testing::Values(ShiftCase{"EightHoursAt85", 8, 85, std::nullopt, 85, true, true},
                    // 4 h: 85 + 10·lg(0.5) = 81.990
                    ShiftCase{"FourHoursAt85", 4, 85, std::nullopt, 81.990, true, false},
                    ShiftCase{"TenHoursAt80", 10, 80, std::nullopt, 80.969, true, false},
                    ShiftCase{"QuietWithAPeakOf136", 8, 70, 136.0f, 70, true, false},
                    ShiftCase{"QuietWithAPeakOf137", 8, 70, 137.0f, 70, true, true},
                    ShiftCase{"Below", 8, 79.5, std::nullopt, 79.5, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- calendar and settings ----------------------------------------------

TEST(Holidays, EasterAndTheNationalHolidays) {
    EXPECT_EQ(EasterSunday(2024), (CivilDate{2024, 3, 31}));
    EXPECT_EQ(EasterSunday(2025), (CivilDate{2025, 4, 20}));
    EXPECT_EQ(EasterSunday(2026), (CivilDate{2026, 4, 5}));
    EXPECT_EQ(EasterSunday(2027), (CivilDate{2027, 3, 28}));
    EXPECT_EQ(EasterSunday(2038), (CivilDate{2038, 4, 25}));
    struct {
        CivilDate date;
        bool holiday;
    } cases[] = {
        {{2026, 1, 1}, true},    {{2026, 4, 3}, true},   {{2026, 4, 6}, true},
        {{2026, 5, 1}, true},    {{2026, 5, 14}, true},  {{2026, 5, 25}, true},
        {{2026, 10, 3}, true},   {{2026, 12, 25}, true}, {{2026, 12, 26}, true},
        {{2026, 4, 2}, false},   {{2026, 1, 6}, false},  {{2026, 6, 4}, false}, // Corpus Christi
        {{2026, 10, 31}, false}, {{2026, 11, 1}, false}, {{2026, 12, 24}, false},
    };
    for (auto c : cases)
        EXPECT_EQ(IsNationalHoliday(c.date), c.holiday)
            << c.date.year << "-" << c.date.month << "-" << c.date.day;
    EXPECT_EQ(Weekday({2026, 12, 27}), 0);
    EXPECT_EQ(Weekday({2026, 12, 29}), 2);
}

TEST(Settings, AreasAndModesByName) {
    EXPECT_EQ(AreaNamed("WA"), Area::WA);
    EXPECT_EQ(AreaNamed("wr"), Area::WR);
    EXPECT_EQ(AreaNamed("misch"), Area::Kern);
    EXPECT_EQ(AreaNamed("dorf"), Area::Kern);
    EXPECT_EQ(AreaNamed("innen"), Area::Innen);
    EXPECT_FALSE(AreaNamed("wohngebiet"));
    std::string unknown;
    auto modes = ModesNamed(" Nachbarschaft, venue ,nacht", unknown);
    ASSERT_TRUE(modes);
    EXPECT_TRUE(modes->neighbourhood && modes->venue && modes->night && !modes->workplace);
    EXPECT_FALSE(ModesNamed("nachbarschaft,disco", unknown));
    EXPECT_EQ(unknown, "disco");
    EXPECT_FALSE(ModesNamed(" , ", unknown));
}

TEST(Json, OneObjectWithTheRulesMembers) {
    Measurements m;
    AddTicks(m.readings, Local(2026, 12, 29, 21), Local(2026, 12, 29, 23), 50);
    Assessment a = Assess(m, {Local(2026, 12, 29, 21), Local(2026, 12, 29, 23)}, Area::WA, 0);
    std::ostringstream out;
    WriteAssessmentJson(out, a);
    std::string json = out.str();
    for (const char *member :
         {"\"ta_laerm\": {\"area\": \"WA\"", "\"guide\": {\"day\": 55.0, \"night\": 40.0}",
          "\"loudest_hour\": \"2026-12-29T22:00:00+01:00\"", "\"din15905\"", "\"two_hour\"",
          "\"who\"", "\"workplace\"", "\"lex8h\": 44.0"})
        EXPECT_NE(json.find(member), std::string::npos) << member << "\n" << json;
}

} // namespace
