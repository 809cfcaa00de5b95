// What the noise report shows of the readings, summed while they stream in
// from the record in time order: the hours' figures one hour at a time, the
// plot per column, the days, nights and marks as running sums. Memory grows
// with the number of hours and the plot's width, never with the readings.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "assessment.h"
#include "calendar.h"
#include "stats.h"

namespace report {

// The plot's width in columns: the envelope has one minimum and maximum each.
inline constexpr int kPlotColumns = 930;
// Its frame in SVG units, left and right.
inline constexpr double kPlotLeft = 52, kPlotRight = kPlotLeft + kPlotColumns;

// Where t lies on the plot of period.
inline double PlotX(Span period, int64_t t) {
    return kPlotLeft +
           (kPlotRight - kPlotLeft) * double(t - period.from) / double(period.to - period.from);
}

struct Digest {
    int64_t rows = 0;             // readings in the period, answered or not
    std::vector<Span> hours;      // HoursOf(period)
    std::vector<Figures> figures; // one for each hour
    Figures whole;                // the whole period, without percentiles
    std::optional<float> lowest, highest;

    // The plot: gaps at least a column wide as they are, shorter ones summed
    // per column (index 1: no answer, 0: not running).
    std::vector<Gap> wideGaps;
    struct ShortGaps {
        int64_t missing = 0;
        int count = 0;
    };
    std::vector<ShortGaps> shortGaps[2];
    // More than two answers a column: the envelope; else each reading, a
    // run of unanswered ones as one.
    bool envelope = false;
    std::vector<Column> columns;
    std::vector<Reading> points;

    std::vector<Date> dates; // DatesOf(period)
    std::vector<std::optional<double>> dayLaeq, nightLaeq;
    std::vector<LevelSum> perNote; // over NoteSpan of each note with a kind

    AssessmentInput assessment;

    explicit Digest(Span period) : assessment(period) {}
};

// Fills a Digest: readings in time order, then the seconds in time order.
class Digester {
  public:
    Digester(Span period, std::vector<ThresholdChange> thresholds, const std::vector<Note> &notes,
             const std::vector<Recording> &recordings);
    void Add(const Reading &r);
    void Add(const Second &s);
    Digest Finish();

  private:
    void CloseHours(int64_t before);
    void AddGap(const Gap &gap);
    void AddToSpans(const Reading &r);
    void AddToNotes(const Reading &r);

    Span period_;
    std::vector<ThresholdChange> thresholds_;
    Digest d_;
    size_t hour_ = 0;
    std::optional<FigureSums> hourSums_;
    FigureSums wholeSums_;
    GapFinder gaps_;
    EnvelopeSums envelope_;
    int64_t answers_ = 0;
    bool afterSilence_ = false;
    // Days and nights: disjoint spans in time order, each with its sum.
    struct Part {
        Span span;
        std::optional<double> *laeq;
        LevelSum sum;
    };
    std::vector<Part> parts_;
    size_t part_ = 0;
    // The notes' spans by start; those that have begun and not ended.
    std::vector<std::pair<Span, size_t>> noteSpans_;
    size_t nextNote_ = 0;
    std::vector<std::pair<Span, size_t>> active_;
};

} // namespace report
