#include "stats.h"

#include <algorithm>
#include <cmath>

namespace report {

namespace {

// 10^(L/10), the level's energy.
double Energy(double level) {
    return std::exp(level * (std::log(10.0) / 10.0));
}

struct Range {
    std::vector<Reading>::const_iterator begin, end;
};

Range ReadingsIn(const std::vector<Reading> &readings, Span span) {
    auto before = [](const Reading &r, int64_t t) { return r.t < t; };
    auto begin = std::lower_bound(readings.begin(), readings.end(), span.from, before);
    auto end = std::lower_bound(begin, readings.end(), span.to, before);
    return {begin, end};
}

} // namespace

void LevelSum::Add(float level) {
    energy += Energy(level);
    ++count;
    if (!max || level > *max)
        max = level;
}

void LevelSum::Add(const LevelSum &other) {
    energy += other.energy;
    count += other.count;
    if (other.max && (!max || *other.max > *max))
        max = other.max;
}

std::optional<double> LevelSum::Mean() const {
    if (count == 0)
        return std::nullopt;
    return 10.0 * std::log10(energy / double(count));
}

std::optional<double> EnergyMean(const std::vector<float> &levels) {
    if (levels.empty())
        return std::nullopt;
    double sum = 0;
    for (float level : levels)
        sum += Energy(level);
    return 10.0 * std::log10(sum / levels.size());
}

std::optional<double> ExceededLevel(std::vector<float> &levels, double percent) {
    if (levels.empty())
        return std::nullopt;
    auto n = static_cast<double>(levels.size());
    auto rank = static_cast<size_t>(std::ceil((100.0 - percent) / 100.0 * n - 1e-9));
    rank = std::clamp<size_t>(rank, 1, levels.size());
    std::nth_element(levels.begin(), levels.begin() + (rank - 1), levels.end());
    return levels[rank - 1];
}

double ThresholdAt(const std::vector<ThresholdChange> &changes, int64_t t) {
    if (changes.empty())
        return kDefaultThreshold;
    auto after = std::upper_bound(changes.begin(), changes.end(), t,
                                  [](int64_t t, const ThresholdChange &c) { return t < c.t; });
    return after == changes.begin() ? changes.front().value : std::prev(after)->value;
}

std::vector<ThresholdChange> ThresholdChanges(std::vector<ThresholdChange> events,
                                              const std::vector<Recording> &recordings) {
    for (const auto &r : recordings)
        events.push_back({r.started, r.threshold});
    std::stable_sort(events.begin(), events.end(),
                     [](const ThresholdChange &a, const ThresholdChange &b) { return a.t < b.t; });
    return events;
}

FigureSums::FigureSums(Span span, const std::vector<ThresholdChange> &thresholds, bool percentiles)
    : span_(span), thresholds_(&thresholds),
      // The readings are in time order: the threshold in force only moves on.
      next_(std::upper_bound(thresholds.begin(), thresholds.end(), span.from,
                             [](int64_t t, const ThresholdChange &c) { return t < c.t; })),
      threshold_(ThresholdAt(thresholds, span.from)), percentiles_(percentiles) {}

void FigureSums::Add(const Reading &r) {
    for (; next_ != thresholds_->end() && next_->t <= r.t; ++next_)
        threshold_ = next_->value;
    if (!r.answered)
        return;
    sum_.Add(r.level);
    if (percentiles_)
        levels_.push_back(r.level);
    if (r.level > threshold_)
        ++above_;
}

Figures FigureSums::Finish() {
    Figures f;
    f.readings = static_cast<int>(sum_.count);
    f.minutesAbove = above_ * kTickMs / 60000.0;
    if (span_.to > span_.from)
        f.share = std::min(1.0, double(sum_.count) * kTickMs / double(span_.to - span_.from));
    if (sum_.count == 0)
        return f;
    f.laeq = sum_.Mean();
    f.lmax = *sum_.max;
    if (!percentiles_)
        return f;
    f.l90 = ExceededLevel(levels_, 90);
    f.l50 = ExceededLevel(levels_, 50);
    f.l10 = ExceededLevel(levels_, 10);
    levels_ = {};
    return f;
}

Figures FiguresOf(const std::vector<Reading> &readings, Span span,
                  const std::vector<ThresholdChange> &thresholds, bool percentiles) {
    auto [begin, end] = ReadingsIn(readings, span);
    FigureSums sums(span, thresholds, percentiles);
    for (auto r = begin; r != end; ++r)
        sums.Add(*r);
    return sums.Finish();
}

std::optional<double> EnergyMeanOver(const std::vector<Reading> &readings,
                                     const std::vector<Span> &spans) {
    double sum = 0;
    size_t n = 0;
    for (Span span : spans) {
        auto [begin, end] = ReadingsIn(readings, span);
        for (auto r = begin; r != end; ++r) {
            if (!r->answered)
                continue;
            sum += Energy(r->level);
            ++n;
        }
    }
    if (n == 0)
        return std::nullopt;
    return 10.0 * std::log10(sum / n);
}

GapFinder::GapFinder(Span period, std::function<void(const Gap &)> found)
    : period_(period), found_(std::move(found)), lastSeen_(period.from - kTickMs) {}

void GapFinder::Found(int64_t from, int64_t to, Gap::Kind kind) {
    from = std::max(from, period_.from);
    to = std::min(to, period_.to);
    // Missing readings count from kGapMs on (ticks jitter); each unanswered one counts.
    if (to <= from || (kind == Gap::Kind::NotRunning && to - from < kGapMs))
        return;
    if (pending_ && pending_->kind == kind && pending_->to >= from) {
        pending_->to = std::max(pending_->to, to);
        return;
    }
    if (pending_)
        found_(*pending_);
    pending_ = Gap{from, to, kind};
}

void GapFinder::Add(const Reading &r) {
    if (r.t - lastSeen_ > kGapMs) {
        if (silentSince_) // the silence ran up to the program's stop
            Found(*silentSince_, lastSeen_ + kTickMs, Gap::Kind::NoAnswer);
        silentSince_.reset();
        Found(lastSeen_ + kTickMs, r.t, Gap::Kind::NotRunning);
    }
    if (!r.answered && !silentSince_)
        silentSince_ = r.t;
    if (r.answered && silentSince_) {
        Found(*silentSince_, r.t, Gap::Kind::NoAnswer);
        silentSince_.reset();
    }
    lastSeen_ = r.t;
}

void GapFinder::Finish() {
    if (silentSince_)
        Found(*silentSince_, lastSeen_ + kTickMs, Gap::Kind::NoAnswer);
    silentSince_.reset();
    if (period_.to - lastSeen_ > kGapMs)
        Found(lastSeen_ + kTickMs, period_.to, Gap::Kind::NotRunning);
    if (pending_)
        found_(*pending_);
    pending_.reset();
}

std::vector<Gap> GapsOf(const std::vector<Reading> &readings, Span period) {
    std::vector<Gap> gaps;
    GapFinder finder(period, [&](const Gap &gap) { gaps.push_back(gap); });
    auto [begin, end] = ReadingsIn(readings, period);
    for (auto r = begin; r != end; ++r)
        finder.Add(*r);
    finder.Finish();
    return gaps;
}

EnvelopeSums::EnvelopeSums(Span period, int columns)
    : period_(period), columns_(columns),
      perColumn_(columns > 0 ? double(period.to - period.from) / columns : 0) {}

void EnvelopeSums::Close() {
    if (count_ > 0)
        out_.back().laeq = 10.0 * std::log10(energy_ / count_);
    energy_ = 0;
    count_ = 0;
}

void EnvelopeSums::Add(const Reading &r) {
    if (!r.answered || columns_ <= 0 || period_.to <= period_.from)
        return;
    int index = std::min(columns_ - 1, int((r.t - period_.from) / perColumn_));
    if (out_.empty() || out_.back().index != index) {
        Close();
        out_.push_back({index, r.level, r.level, 0});
    } else {
        out_.back().low = std::min(out_.back().low, r.level);
        out_.back().high = std::max(out_.back().high, r.level);
    }
    energy_ += Energy(r.level);
    ++count_;
}

std::vector<Column> EnvelopeSums::Finish() {
    Close();
    return std::move(out_);
}

std::vector<Column> Envelope(const std::vector<Reading> &readings, Span period, int columns) {
    EnvelopeSums sums(period, columns);
    auto [begin, end] = ReadingsIn(readings, period);
    for (auto r = begin; r != end; ++r)
        sums.Add(*r);
    return sums.Finish();
}

Night NightOf(Span night, const std::vector<Span> &hours, const std::vector<Figures> &figures,
              const std::vector<Reading> &readings) {
    return NightFrom(night, hours, figures, EnergyMeanOver(readings, {night}));
}

Night NightFrom(Span night, const std::vector<Span> &hours, const std::vector<Figures> &figures,
                std::optional<double> laeq) {
    Night n{night, std::nullopt, std::nullopt, laeq};
    for (size_t i = 0; i < hours.size() && i < figures.size(); ++i) {
        if (hours[i].from < night.from || hours[i].from >= night.to || !figures[i].laeq)
            continue;
        if (!n.loudestLaeq || *figures[i].laeq > *n.loudestLaeq) {
            n.loudestHour = hours[i];
            n.loudestLaeq = figures[i].laeq;
        }
    }
    return n;
}

DayPart DayPartOf(int hour) {
    if (hour >= 6 && hour < 8)
        return kMorning;
    if (hour >= 8 && hour < 18)
        return kDay;
    if (hour >= 18 && hour < 22)
        return kEvening;
    return kNight;
}

Span NoteSpan(const Note &note, const std::vector<Recording> &recordings) {
    Span span{note.t - kMarkSpanMs, note.t + kMarkSpanMs};
    for (const Recording &r : recordings)
        if (note.recording && r.id == *note.recording)
            span = {r.started, r.ended};
    return span;
}

std::vector<KindSummary> SummaryByKind(const std::vector<Note> &notes,
                                       const std::vector<Recording> &recordings,
                                       const std::vector<Reading> &readings,
                                       int (*hourOf)(int64_t t)) {
    std::vector<LevelSum> perNote(notes.size());
    for (size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].kind.empty())
            continue;
        const Span span = NoteSpan(notes[i], recordings);
        auto first = std::lower_bound(readings.begin(), readings.end(), span.from,
                                      [](const Reading &r, int64_t t) { return r.t < t; });
        for (auto it = first; it != readings.end() && it->t <= span.to; ++it)
            if (it->answered)
                perNote[i].Add(it->level);
    }
    return SummaryByKind(notes, recordings, perNote, hourOf);
}

std::vector<KindSummary> SummaryByKind(const std::vector<Note> &notes,
                                       const std::vector<Recording> &recordings,
                                       const std::vector<LevelSum> &perNote,
                                       int (*hourOf)(int64_t t)) {
    std::vector<KindSummary> kinds;
    std::vector<LevelSum> levels;
    for (size_t i = 0; i < notes.size(); ++i) {
        const Note &note = notes[i];
        if (note.kind.empty())
            continue;
        auto found = std::find_if(kinds.begin(), kinds.end(),
                                  [&](const KindSummary &k) { return k.kind == note.kind; });
        if (found == kinds.end()) {
            KindSummary added;
            added.kind = note.kind;
            kinds.push_back(added);
            levels.emplace_back();
            found = kinds.end() - 1;
        }
        KindSummary &kind = *found;
        ++kind.count;
        ++kind.parts[DayPartOf(hourOf(note.t))];
        for (const Recording &r : recordings)
            if (note.recording && r.id == *note.recording) {
                kind.totalMs += r.ended - r.started;
                kind.longestMs = std::max(kind.longestMs, r.ended - r.started);
            }
        if (i < perNote.size())
            levels[size_t(found - kinds.begin())].Add(perNote[i]);
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
        kinds[i].laeq = levels[i].Mean();
        if (levels[i].max)
            kinds[i].lmax = double(*levels[i].max);
    }
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const KindSummary &a, const KindSummary &b) { return a.count > b.count; });
    return kinds;
}

} // namespace report
