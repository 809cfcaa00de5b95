#include "digest.h"

#include <algorithm>
#include <limits>

namespace report {

Digester::Digester(Span period, std::vector<ThresholdChange> thresholds,
                   const std::vector<Note> &notes, const std::vector<Recording> &recordings)
    : period_(period), thresholds_(std::move(thresholds)), d_(period),
      wholeSums_(period, thresholds_, false), gaps_(period, [this](const Gap &g) { AddGap(g); }),
      envelope_(period, kPlotColumns) {
    d_.hours = HoursOf(period);
    d_.figures.reserve(d_.hours.size());
    if (!d_.hours.empty())
        hourSums_.emplace(d_.hours.front(), thresholds_, true);
    d_.shortGaps[0].resize(kPlotColumns);
    d_.shortGaps[1].resize(kPlotColumns);
    d_.dates = DatesOf(period);
    d_.dayLaeq.resize(d_.dates.size());
    d_.nightLaeq.resize(d_.dates.size());
    for (size_t i = 0; i < d_.dates.size(); ++i) {
        if (d_.dates[i].day)
            parts_.push_back({*d_.dates[i].day, &d_.dayLaeq[i], {}});
        if (d_.dates[i].night)
            parts_.push_back({*d_.dates[i].night, &d_.nightLaeq[i], {}});
    }
    std::stable_sort(parts_.begin(), parts_.end(),
                     [](const Part &a, const Part &b) { return a.span.from < b.span.from; });
    d_.perNote.resize(notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        if (!notes[i].kind.empty())
            noteSpans_.push_back({NoteSpan(notes[i], recordings), i});
    std::stable_sort(noteSpans_.begin(), noteSpans_.end(),
                     [](const auto &a, const auto &b) { return a.first.from < b.first.from; });
}

void Digester::CloseHours(int64_t before) {
    while (hour_ < d_.hours.size() && d_.hours[hour_].to <= before) {
        d_.figures.push_back(hourSums_->Finish());
        if (++hour_ < d_.hours.size())
            hourSums_.emplace(d_.hours[hour_], thresholds_, true);
    }
}

// As the plot draws them: a gap narrower than a column goes into its column's sum.
void Digester::AddGap(const Gap &gap) {
    const double unit = (kPlotRight - kPlotLeft) / kPlotColumns;
    const double x = PlotX(period_, gap.from), w = PlotX(period_, gap.to) - x;
    if (w >= unit) {
        d_.wideGaps.push_back(gap);
        return;
    }
    const bool silent = gap.kind == Gap::Kind::NoAnswer;
    const int column = std::clamp(int((x - kPlotLeft) / unit), 0, kPlotColumns - 1);
    d_.shortGaps[silent][size_t(column)].missing += gap.to - gap.from;
    ++d_.shortGaps[silent][size_t(column)].count;
}

void Digester::AddToSpans(const Reading &r) {
    while (part_ < parts_.size() && parts_[part_].span.to <= r.t)
        ++part_;
    if (part_ < parts_.size() && parts_[part_].span.from <= r.t)
        parts_[part_].sum.Add(r.level);
}

void Digester::AddToNotes(const Reading &r) {
    for (; nextNote_ < noteSpans_.size() && noteSpans_[nextNote_].first.from <= r.t; ++nextNote_)
        active_.push_back(noteSpans_[nextNote_]);
    active_.erase(std::remove_if(active_.begin(), active_.end(),
                                 [&](const auto &a) { return a.first.to < r.t; }),
                  active_.end());
    for (const auto &[span, note] : active_)
        d_.perNote[note].Add(r.level);
}

void Digester::Add(const Reading &r) {
    ++d_.rows;
    CloseHours(r.t);
    if (hour_ < d_.hours.size() && d_.hours[hour_].from <= r.t)
        hourSums_->Add(r);
    wholeSums_.Add(r);
    gaps_.Add(r);
    envelope_.Add(r);
    d_.assessment.Add(r);
    if (!r.answered) {
        if (!d_.envelope && (d_.points.empty() || d_.points.back().answered))
            d_.points.push_back(r);
        return;
    }
    d_.lowest = std::min(d_.lowest.value_or(r.level), r.level);
    d_.highest = std::max(d_.highest.value_or(r.level), r.level);
    if (++answers_ > 2 * kPlotColumns && !d_.envelope) {
        d_.envelope = true;
        d_.points = {};
    }
    if (!d_.envelope)
        d_.points.push_back(r);
    AddToSpans(r);
    AddToNotes(r);
}

void Digester::Add(const Second &s) {
    d_.assessment.Add(s);
}

Digest Digester::Finish() {
    CloseHours(std::numeric_limits<int64_t>::max());
    d_.whole = wholeSums_.Finish();
    gaps_.Finish();
    d_.columns = envelope_.Finish();
    if (!d_.envelope)
        d_.columns.clear();
    for (Part &part : parts_)
        *part.laeq = part.sum.Mean();
    return std::move(d_);
}

} // namespace report
