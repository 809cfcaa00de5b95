#include "level_history.h"

#include <algorithm>
#include <cmath>

namespace {
double EnergyOf(float level) {
    return std::pow(10.0, level / 10.0);
}

bool Counts(const KeptReading &reading) {
    return reading.Answered() && std::isfinite(reading.level);
}
} // namespace

int RecordingNumber(const std::string &file) {
    const size_t slash = file.find_last_of('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const std::string prefix = "Laerm-", suffix = ".wav";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        return 0;
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoi(digits);
}

LevelHistory::LevelHistory(int64_t keptMs)
    : keptMs_(std::max(keptMs, kLaeqWindowMs[std::size(kLaeqWindowMs) - 1])) {
    for (size_t i = 0; i < std::size(windows_); ++i)
        windows_[i].lengthMs = kLaeqWindowMs[i];
}

void LevelHistory::ReadingTaken(int64_t t, const Reading &taken) {
    if (!readings_.empty() && t < readings_.back().t)
        StepBack(t);
    latest_ = t;
    const bool measured = Measuring(taken);
    const KeptReading reading{t, static_cast<float>(measured ? *taken.level : -25.5),
                              measured ? std::max<int16_t>(taken.raw, 0) : int16_t(-1)};
    readings_.push_back(reading);
    for (RunningWindow &window : windows_) {
        if (Counts(reading)) {
            window.energy += EnergyOf(reading.level);
            ++window.answers;
        }
        Advance(window);
    }
    Evict();
}

// Drops the readings that left the window. The sum is taken afresh once as
// many readings have left as it holds, so rounding from subtracting a loud
// past from a quiet present stays bounded; amortised O(1).
void LevelHistory::Advance(RunningWindow &window) {
    const int64_t after = readings_.back().t - window.lengthMs;
    while (At(window.tail).t <= after) {
        const KeptReading &leaving = At(window.tail);
        if (Counts(leaving)) {
            window.energy -= EnergyOf(leaving.level);
            --window.answers;
        }
        ++window.tail;
        ++window.dropsSinceSum;
    }
    if (window.answers == 0) {
        window.energy = 0;
        window.dropsSinceSum = 0;
    } else if (window.dropsSinceSum >= End() - window.tail) {
        Resum(window);
    }
}

void LevelHistory::Resum(RunningWindow &window) {
    window.energy = 0;
    window.answers = 0;
    for (size_t i = window.tail; i < End(); ++i)
        if (Counts(At(i))) {
            window.energy += EnergyOf(At(i).level);
            ++window.answers;
        }
    window.dropsSinceSum = 0;
}

// The clock went back: what lies after the new time cannot be placed any
// more. The windows are found again from the readings that stay.
void LevelHistory::StepBack(int64_t t) {
    while (!readings_.empty() && readings_.back().t > t)
        readings_.pop_back();
    for (RunningWindow &window : windows_) {
        auto inside =
            std::partition_point(readings_.begin(), readings_.end(),
                                 [&](const KeptReading &r) { return r.t <= t - window.lengthMs; });
        window.tail = evicted_ + static_cast<size_t>(inside - readings_.begin());
        Resum(window);
    }
}

void LevelHistory::Evict() {
    const int64_t before = *latest_ - keptMs_;
    while (!readings_.empty() && readings_.front().t <= before) {
        readings_.pop_front();
        ++evicted_;
    }
    while (!recordings_.empty() && !recordings_.front().open && recordings_.front().end <= before)
        recordings_.pop_front();
    while (thresholds_.size() > 1 && thresholds_[1].t <= before)
        thresholds_.pop_front();
}

void LevelHistory::SeeTime(int64_t t) {
    if (!latest_ || t > *latest_)
        latest_ = t;
}

// A start while a recording goes on continues it under the new name: the
// recorder keeps capturing and saves under the name of the latest start.
void LevelHistory::RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                                    int threshold) {
    SeeTime(t);
    (void)threshold;
    if (!recordings_.empty() && recordings_.back().open) {
        recordings_.back().file = file;
        recordings_.back().number = RecordingNumber(file);
        return;
    }
    RecordingSpan span;
    span.number = RecordingNumber(file);
    span.file = file;
    span.trigger = trigger;
    span.start = t;
    recordings_.push_back(std::move(span));
}

void LevelHistory::RecordingPaused(int64_t t) {
    SeeTime(t);
    if (recordings_.empty() || !recordings_.back().open)
        return;
    auto &pauses = recordings_.back().pauses;
    if (pauses.empty() || pauses.back().to != 0)
        pauses.push_back({t, 0});
}

void LevelHistory::RecordingResumed(int64_t t) {
    SeeTime(t);
    if (recordings_.empty() || !recordings_.back().open)
        return;
    auto &pauses = recordings_.back().pauses;
    if (!pauses.empty() && pauses.back().to == 0)
        pauses.back().to = t;
}

void LevelHistory::RecordingEnded(const RecordingSummary &recording) {
    SeeTime(recording.ended);
    if (recordings_.empty() || !recordings_.back().open)
        return;
    RecordingSpan &span = recordings_.back();
    span.open = false;
    span.end = std::max(recording.ended, span.start);
    if (!recording.file.empty()) {
        span.file = recording.file;
        span.number = RecordingNumber(recording.file);
    }
    if (!span.pauses.empty() && span.pauses.back().to == 0)
        span.pauses.back().to = span.end;
}

void LevelHistory::PortOpened(int64_t t, const std::string &, bool) {
    SeeTime(t);
}

void LevelHistory::ThresholdChanged(int64_t t, int threshold) {
    SeeTime(t);
    if (!thresholds_.empty() && thresholds_.back().threshold == threshold)
        return;
    while (!thresholds_.empty() && thresholds_.back().t >= t)
        thresholds_.pop_back(); // the same moment, or a clock that went back
    thresholds_.push_back({t, threshold});
}

std::optional<double> LevelHistory::Laeq(LaeqWindow which) const {
    const RunningWindow &window = windows_[static_cast<int>(which)];
    if (window.answers == 0 || window.energy <= 0)
        return std::nullopt;
    return 10.0 * std::log10(window.energy / window.answers);
}

int LevelHistory::LaeqCount(LaeqWindow which) const {
    return windows_[static_cast<int>(which)].answers;
}

std::vector<LevelBucket> LevelHistory::Envelope(int64_t from, int64_t to, int buckets) const {
    if (to <= from || buckets <= 0)
        return {};
    std::vector<LevelBucket> envelope(static_cast<size_t>(buckets));
    auto first = std::partition_point(readings_.begin(), readings_.end(),
                                      [&](const KeptReading &r) { return r.t < from; });
    bool previousCounts = false;
    int64_t previousT = 0;
    if (first != readings_.begin()) {
        previousCounts = Counts(*(first - 1));
        previousT = (first - 1)->t;
    }
    const int64_t span = to - from;
    for (auto r = first; r != readings_.end() && r->t < to; ++r) {
        const bool joined = previousCounts && r->t - previousT <= kLongestStepMs;
        previousCounts = Counts(*r);
        previousT = r->t;
        if (!Counts(*r))
            continue;
        LevelBucket &bucket = envelope[static_cast<size_t>((r->t - from) * buckets / span)];
        if (!bucket.answered) {
            bucket = {true, r->level, r->level, r->level, r->level, joined};
            continue;
        }
        bucket.min = std::min(bucket.min, r->level);
        bucket.max = std::max(bucket.max, r->level);
        bucket.last = r->level;
    }
    return envelope;
}
