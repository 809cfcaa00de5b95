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

Figures FiguresOf(const std::vector<Reading> &readings, Span span,
                  const std::vector<ThresholdChange> &thresholds, bool percentiles) {
    Figures f;
    auto [begin, end] = ReadingsIn(readings, span);
    std::vector<float> levels;
    levels.reserve(end - begin);
    // The readings are in time order: the threshold in force only moves on.
    auto next = std::upper_bound(thresholds.begin(), thresholds.end(), span.from,
                                 [](int64_t t, const ThresholdChange &c) { return t < c.t; });
    double threshold = ThresholdAt(thresholds, span.from);
    int above = 0;
    for (auto r = begin; r != end; ++r) {
        for (; next != thresholds.end() && next->t <= r->t; ++next)
            threshold = next->value;
        if (!r->answered)
            continue;
        levels.push_back(r->level);
        if (r->level > threshold)
            ++above;
    }
    f.readings = static_cast<int>(levels.size());
    f.minutesAbove = above * kTickMs / 60000.0;
    if (span.to > span.from)
        f.share = std::min(1.0, double(levels.size()) * kTickMs / double(span.to - span.from));
    if (levels.empty())
        return f;
    f.laeq = EnergyMean(levels);
    f.lmax = *std::max_element(levels.begin(), levels.end());
    if (!percentiles)
        return f;
    f.l90 = ExceededLevel(levels, 90);
    f.l50 = ExceededLevel(levels, 50);
    f.l10 = ExceededLevel(levels, 10);
    return f;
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

std::vector<Gap> GapsOf(const std::vector<Reading> &readings, Span period) {
    std::vector<Gap> gaps;
    auto add = [&](int64_t from, int64_t to, Gap::Kind kind) {
        from = std::max(from, period.from);
        to = std::min(to, period.to);
        // Missing readings count from kGapMs on (ticks jitter); each unanswered one counts.
        if (to <= from || (kind == Gap::Kind::NotRunning && to - from < kGapMs))
            return;
        if (!gaps.empty() && gaps.back().kind == kind && gaps.back().to >= from)
            gaps.back().to = std::max(gaps.back().to, to);
        else
            gaps.push_back({from, to, kind});
    };
    auto [begin, end] = ReadingsIn(readings, period);
    int64_t lastSeen = period.from - kTickMs; // the last reading of any kind
    std::optional<int64_t> silentSince;       // first unanswered reading of a run
    for (auto r = begin; r != end; ++r) {
        if (r->t - lastSeen > kGapMs) {
            if (silentSince) // the silence ran up to the program's stop
                add(*silentSince, lastSeen + kTickMs, Gap::Kind::NoAnswer);
            silentSince.reset();
            add(lastSeen + kTickMs, r->t, Gap::Kind::NotRunning);
        }
        if (!r->answered && !silentSince)
            silentSince = r->t;
        if (r->answered && silentSince) {
            add(*silentSince, r->t, Gap::Kind::NoAnswer);
            silentSince.reset();
        }
        lastSeen = r->t;
    }
    if (silentSince)
        add(*silentSince, lastSeen + kTickMs, Gap::Kind::NoAnswer);
    if (period.to - lastSeen > kGapMs)
        add(lastSeen + kTickMs, period.to, Gap::Kind::NotRunning);
    return gaps;
}

std::vector<Column> Envelope(const std::vector<Reading> &readings, Span period, int columns) {
    std::vector<Column> out;
    if (columns <= 0 || period.to <= period.from)
        return out;
    auto [begin, end] = ReadingsIn(readings, period);
    double perColumn = double(period.to - period.from) / columns;
    double energy = 0;
    int count = 0;
    auto close = [&] {
        if (count > 0)
            out.back().laeq = 10.0 * std::log10(energy / count);
        energy = 0;
        count = 0;
    };
    for (auto r = begin; r != end; ++r) {
        if (!r->answered)
            continue;
        int index = std::min(columns - 1, int((r->t - period.from) / perColumn));
        if (out.empty() || out.back().index != index) {
            close();
            out.push_back({index, r->level, r->level, 0});
        } else {
            out.back().low = std::min(out.back().low, r->level);
            out.back().high = std::max(out.back().high, r->level);
        }
        energy += Energy(r->level);
        ++count;
    }
    close();
    return out;
}

Night NightOf(Span night, const std::vector<Span> &hours, const std::vector<Figures> &figures,
              const std::vector<Reading> &readings) {
    Night n{night, std::nullopt, std::nullopt, EnergyMeanOver(readings, {night})};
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

std::vector<KindSummary> SummaryByKind(const std::vector<Note> &notes,
                                       const std::vector<Recording> &recordings,
                                       const std::vector<Reading> &readings,
                                       int (*hourOf)(int64_t t)) {
    std::vector<KindSummary> kinds;
    std::vector<std::vector<float>> levels;
    for (const Note &note : notes) {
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
        Span span{note.t - kMarkSpanMs, note.t + kMarkSpanMs};
        for (const Recording &r : recordings)
            if (note.recording && r.id == *note.recording) {
                span = {r.started, r.ended};
                kind.totalMs += r.ended - r.started;
                kind.longestMs = std::max(kind.longestMs, r.ended - r.started);
            }
        auto &mine = levels[size_t(found - kinds.begin())];
        auto first = std::lower_bound(readings.begin(), readings.end(), span.from,
                                      [](const Reading &r, int64_t t) { return r.t < t; });
        for (auto it = first; it != readings.end() && it->t <= span.to; ++it)
            if (it->answered)
                mine.push_back(it->level);
    }
    for (size_t i = 0; i < kinds.size(); ++i) {
        kinds[i].laeq = EnergyMean(levels[i]);
        if (!levels[i].empty())
            kinds[i].lmax = *std::max_element(levels[i].begin(), levels[i].end());
    }
    std::stable_sort(kinds.begin(), kinds.end(),
                     [](const KindSummary &a, const KindSummary &b) { return a.count > b.count; });
    return kinds;
}

} // namespace report
