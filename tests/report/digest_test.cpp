// The report's figures streamed hour by hour (Digester) against the same
// figures over the whole period at once. Local time is Europe/Berlin (ctest
// sets TZ); one case crosses the end of daylight saving time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>

#include "assessment.h"
#include "calendar.h"
#include "digest.h"
#include "local_time.h"
#include "stats.h"

using namespace report;

namespace {

constexpr int64_t kMinute = 60000;
constexpr int64_t kHour = 60 * kMinute;

struct StreamCase {
    const char *name;
    Span period;
    int64_t emptyHour;   // no reading at all from here for an hour
    int64_t runBoundary; // the program stops here for 10 s and starts again
    int64_t silence;     // the meter does not answer here for 2 minutes
};

std::ostream &operator<<(std::ostream &out, const StreamCase &c) {
    return out << c.name;
}

// A tick every 500 ms with levels that wander between 30 and 90 dB(A).
std::vector<Reading> ReadingsOf(const StreamCase &c) {
    std::vector<Reading> readings;
    uint32_t state = 12345;
    for (int64_t t = c.period.from; t < c.period.to; t += kTickMs) {
        if (t >= c.emptyHour && t < c.emptyHour + kHour)
            continue;
        if (t >= c.runBoundary && t < c.runBoundary + 10000)
            continue;
        state = state * 1103515245 + 12345;
        const float level = 30 + float((state >> 16) % 121) / 2; // 0.5 dB steps
        const bool answered = !(t >= c.silence && t < c.silence + 2 * kMinute);
        readings.push_back({t, answered ? level : -25.5f, answered});
    }
    return readings;
}

std::vector<Second> SecondsOf(const std::vector<Reading> &readings) {
    std::vector<Second> seconds;
    for (const Reading &r : readings)
        if (r.answered && r.t % 1000 == 0)
            seconds.push_back({r.t, r.level + 3, r.level + 20});
    return seconds;
}

void ExpectSame(const Figures &a, const Figures &b, const std::string &what) {
    EXPECT_EQ(a.readings, b.readings) << what;
    EXPECT_EQ(a.laeq, b.laeq) << what;
    EXPECT_EQ(a.lmax, b.lmax) << what;
    EXPECT_EQ(a.l10, b.l10) << what;
    EXPECT_EQ(a.l50, b.l50) << what;
    EXPECT_EQ(a.l90, b.l90) << what;
    EXPECT_EQ(a.minutesAbove, b.minutesAbove) << what;
    EXPECT_EQ(a.share, b.share) << what;
}

class Streaming : public testing::TestWithParam<StreamCase> {};

TEST_P(Streaming, HourByHourGivesTheWholePeriodsFigures) {
    const StreamCase &c = GetParam();
    const std::vector<Reading> readings = ReadingsOf(c);
    const std::vector<Second> seconds = SecondsOf(readings);
    const std::vector<ThresholdChange> thresholds = {{c.period.from, 70},
                                                     {c.period.from + 150 * kMinute, 60}};
    Recording tagged;
    tagged.id = 3;
    tagged.started = c.period.from + 2 * kMinute;
    tagged.ended = c.period.from + 4 * kMinute;
    Note mark, tag, plain;
    mark.t = c.runBoundary; // its minute spans the run boundary
    mark.kind = "Bass";
    tag.t = tagged.started;
    tag.kind = "Musik";
    tag.recording = 3;
    plain.t = c.period.from + 5 * kMinute;
    const std::vector<Note> notes = {plain, tag, mark};

    Digester digester(c.period, thresholds, notes, {tagged});
    for (const Reading &r : readings)
        digester.Add(r);
    for (const Second &s : seconds)
        digester.Add(s);
    const Digest d = digester.Finish();

    EXPECT_EQ(d.rows, int64_t(readings.size()));
    // Each hour as if it were read alone, and the hours add up to the whole.
    const auto hours = HoursOf(c.period);
    ASSERT_EQ(d.hours.size(), hours.size());
    ASSERT_EQ(d.figures.size(), hours.size());
    double energy = 0;
    int answers = 0;
    for (size_t i = 0; i < hours.size(); ++i) {
        EXPECT_EQ(d.hours[i].from, hours[i].from);
        EXPECT_EQ(d.hours[i].to, hours[i].to);
        ExpectSame(d.figures[i], FiguresOf(readings, hours[i], thresholds),
                   "hour " + std::to_string(i));
        if (d.figures[i].laeq) {
            energy += d.figures[i].readings * std::pow(10.0, *d.figures[i].laeq / 10);
            answers += d.figures[i].readings;
        }
    }
    ExpectSame(d.whole, FiguresOf(readings, c.period, thresholds, false), "whole");
    EXPECT_EQ(answers, d.whole.readings);
    ASSERT_TRUE(d.whole.laeq);
    EXPECT_NEAR(10 * std::log10(energy / answers), *d.whole.laeq, 1e-9);
    std::vector<float> levels;
    for (const Reading &r : readings)
        if (r.answered)
            levels.push_back(r.level);
    EXPECT_EQ(d.whole.laeq, EnergyMean(levels));
    EXPECT_EQ(d.lowest, *std::min_element(levels.begin(), levels.end()));
    EXPECT_EQ(d.highest, *std::max_element(levels.begin(), levels.end()));

    // The empty hour has no figures, and the gaps are those of the whole period.
    const auto empty =
        std::find_if(hours.begin(), hours.end(), [&](Span h) { return h.from == c.emptyHour; });
    ASSERT_NE(empty, hours.end());
    EXPECT_EQ(d.figures[size_t(empty - hours.begin())].readings, 0);
    EXPECT_FALSE(d.figures[size_t(empty - hours.begin())].laeq);
    const double unit = (kPlotRight - kPlotLeft) / kPlotColumns;
    std::vector<Gap> wide;
    std::vector<Digest::ShortGaps> narrow[2]{std::vector<Digest::ShortGaps>(kPlotColumns),
                                             std::vector<Digest::ShortGaps>(kPlotColumns)};
    bool runBoundary = false;
    for (const Gap &g : GapsOf(readings, c.period)) {
        runBoundary = runBoundary || (g.kind == Gap::Kind::NotRunning && g.from == c.runBoundary &&
                                      g.to == c.runBoundary + 10000);
        const double x = PlotX(c.period, g.from), w = PlotX(c.period, g.to) - x;
        if (w >= unit) {
            wide.push_back(g);
            continue;
        }
        auto &column = narrow[g.kind == Gap::Kind::NoAnswer]
                             [size_t(std::clamp(int((x - kPlotLeft) / unit), 0, kPlotColumns - 1))];
        column.missing += g.to - g.from;
        ++column.count;
    }
    EXPECT_TRUE(runBoundary);
    ASSERT_EQ(d.wideGaps.size(), wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        EXPECT_EQ(d.wideGaps[i].from, wide[i].from);
        EXPECT_EQ(d.wideGaps[i].to, wide[i].to);
        EXPECT_EQ(d.wideGaps[i].kind, wide[i].kind);
    }
    for (int silent = 0; silent < 2; ++silent)
        for (size_t i = 0; i < size_t(kPlotColumns); ++i) {
            EXPECT_EQ(d.shortGaps[silent][i].missing, narrow[silent][i].missing) << i;
            EXPECT_EQ(d.shortGaps[silent][i].count, narrow[silent][i].count) << i;
        }

    // The plot: the envelope once there are more than two answers a column.
    ASSERT_EQ(d.envelope, levels.size() > 2 * size_t(kPlotColumns));
    if (d.envelope) {
        const auto columns = Envelope(readings, c.period, kPlotColumns);
        ASSERT_EQ(d.columns.size(), columns.size());
        for (size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(d.columns[i].index, columns[i].index);
            EXPECT_EQ(d.columns[i].low, columns[i].low);
            EXPECT_EQ(d.columns[i].high, columns[i].high);
            EXPECT_EQ(d.columns[i].laeq, columns[i].laeq);
        }
    } else {
        size_t answered = 0, breaks = 0;
        for (const Reading &r : d.points)
            (r.answered ? answered : breaks) += 1;
        EXPECT_EQ(answered, levels.size());
        EXPECT_EQ(breaks, 1u) << "the silence is one break";
    }

    // Days, nights and the marks.
    const auto dates = DatesOf(c.period);
    ASSERT_EQ(d.dates.size(), dates.size());
    for (size_t i = 0; i < dates.size(); ++i) {
        if (dates[i].day) {
            EXPECT_EQ(d.dayLaeq[i], EnergyMeanOver(readings, {*dates[i].day}));
        }
        if (dates[i].night) {
            EXPECT_EQ(d.nightLaeq[i], EnergyMeanOver(readings, {*dates[i].night}));
        }
    }
    const auto kinds = SummaryByKind(notes, {tagged}, d.perNote, LocalHour);
    const auto whole = SummaryByKind(notes, {tagged}, readings, LocalHour);
    ASSERT_EQ(kinds.size(), 2u);
    ASSERT_EQ(whole.size(), 2u);
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(kinds[i].kind, whole[i].kind);
        EXPECT_EQ(kinds[i].laeq, whole[i].laeq);
        EXPECT_EQ(kinds[i].lmax, whole[i].lmax);
        EXPECT_TRUE(kinds[i].laeq);
    }

    // The rules' figures from the half-hours: the WHO night's events and the
    // working day's measured span as the readings give them.
    const Assessment a = d.assessment.Assess(Area::WA, 0);
    const Assessment b = Assess(readings, seconds, c.period, Area::WA, 0);
    EXPECT_EQ(a.answers, int(levels.size()));
    EXPECT_TRUE(a.maximaFromSeconds);
    ASSERT_EQ(a.nights.size(), b.nights.size());
    for (const WhoNight &n : a.nights)
        EXPECT_EQ(n.nat45, EventsAbove(readings,
                                       {std::max(n.span.from, c.period.from),
                                        std::min(n.span.to, c.period.to)},
                                       kEventLevel, kEventSeparationMs));
    ASSERT_FALSE(a.workDays.empty());
    for (const WorkDay &w : a.workDays) {
        std::optional<int64_t> first, last;
        int64_t n = 0;
        for (const Reading &r : readings)
            if (r.answered && DateText(r.t) == DateText(w.midnight)) {
                first = first.value_or(r.t);
                last = r.t;
                ++n;
            }
        ASSERT_TRUE(first);
        EXPECT_DOUBLE_EQ(w.coverage,
                         std::min(1.0, double(n) * kTickMs / double(*last + kTickMs - *first)));
    }
    ASSERT_EQ(a.halfHours.size(), b.halfHours.size());
    for (size_t i = 0; i < a.halfHours.size(); ++i) {
        EXPECT_EQ(a.halfHours[i].laeq, b.halfHours[i].laeq);
        EXPECT_EQ(a.halfHours[i].lcpeak, b.halfHours[i].lcpeak);
    }
}

// 2026-10-25: the clock goes from 03:00 CEST back to 02:00 CET, so the night
// has two hours that begin at 02:00 and nine in all.
INSTANTIATE_TEST_SUITE_P(
    Cases, Streaming,
    testing::Values(StreamCase{"NightAcrossTheEndOfSummerTime",
                               {Local(2026, 10, 24, 20), Local(2026, 10, 25, 9)},
                               Local(2026, 10, 25, 5),
                               Local(2026, 10, 25, 2, 30, 0, 1),
                               Local(2026, 10, 24, 23, 10)},
                    StreamCase{"AShortPeriodDrawnPointByPoint",
                               {Local(2026, 12, 29, 13, 50), Local(2026, 12, 29, 15, 5)},
                               Local(2026, 12, 29, 14),
                               Local(2026, 12, 29, 13, 55),
                               Local(2026, 12, 29, 15, 1)}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

TEST(Streaming, TheNightAcrossTheEndOfSummerTimeHasTwoHoursAtTwo) {
    const Span night{Local(2026, 10, 24, 22), Local(2026, 10, 25, 6)};
    const auto hours = HoursOf(night);
    ASSERT_EQ(hours.size(), 9u);
    EXPECT_EQ(ClockText(hours[4].from), "02:00");
    EXPECT_EQ(ClockText(hours[5].from), "02:00");
    std::vector<Reading> readings;
    for (int64_t t = night.from; t < night.to; t += kTickMs)
        readings.push_back({t, 40, true});
    Digester digester(night, {}, {}, {});
    for (const Reading &r : readings)
        digester.Add(r);
    const Digest d = digester.Finish();
    for (const Figures &f : d.figures)
        EXPECT_EQ(f.readings, 7200);
    EXPECT_EQ(d.whole.readings, 9 * 7200);
}

} // namespace
