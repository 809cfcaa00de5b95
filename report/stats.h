// The noise report's figures: pure functions over plain rows, no SQL, no
// clock. Times are ms since the Unix epoch (UTC); local time enters only
// through the hour and day boundaries the caller passes in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace report {

inline constexpr int64_t kTickMs = 500;
// Two answers further apart than this have a gap between them: the program
// was not running (or not storing) there.
inline constexpr int64_t kGapMs = 2000;
// The threshold assumed when the record names none: the program's start value.
inline constexpr double kDefaultThreshold = 80;

struct Reading {
    int64_t t = 0;
    float level = 0;       // dB(A); 0.5 dB steps fit a float exactly
    bool answered = false; // false: the meter gave no answer (raw -1)
};

// [from, to), times in ms.
struct Span {
    int64_t from = 0;
    int64_t to = 0;
};

// The energy, count and highest of levels added one by one.
struct LevelSum {
    double energy = 0;
    int64_t count = 0;
    std::optional<float> max;
    void Add(float level);
    void Add(const LevelSum &other);
    std::optional<double> Mean() const; // 10·log10(energy / count)
};

// How one run of the program measured, as runs records it.
struct Run {
    int64_t id = 0;
    std::string meter; // "serial", "microphone", ...; empty: written before version 2
    std::string line;  // the line or input last opened (or tried)
    std::optional<double> calibration; // dB added to the input's level in dBFS
    std::string calibrationSource;     // "calibrate", "settings", "default", or empty
    std::optional<double> calibrationReference;
    int64_t started = 0;
    std::optional<bool> clockSynced;    // NTP at its start (version 3 on)
    std::optional<double> clockErrorMs; // the kernel's maximum error then
};

// The wall clock stepped (events of kind clock, version 3 on).
struct ClockStep {
    int64_t t = 0;
    std::string detail;
};

// The microphone's true peaks within one hour, from `seconds`.
struct HourPeaks {
    std::optional<double> lafmax, lcpeak;
};

struct Recording {
    int64_t id = 0;
    std::string file;
    int64_t started = 0;
    int64_t ended = 0;
    bool manual = false;
    double threshold = 0;
    double lmax = 0;
    double laeq = 0;
    std::string sha256;
    int64_t pausedMs = 0;
    std::optional<double> lafmax, lcpeak; // from seconds (microphone only)
    bool speech = false;                  // the speech check found speech
    bool withheld = false;                // and its audio was not kept
    int64_t audioMs = -1;                 // what the file holds; -1: not known
};

struct Note {
    int64_t t = 0;
    std::string text;
    std::string kind, room, effect, witness; // empty: not given (before version 3: none)
    std::optional<int64_t> recording;        // a tag's recording (its id)
};

// A calibration or check in the period (version 3 on).
struct CalibrationRow {
    int64_t t = 0;
    bool check = false;
    double reference = 0, measured = 0, oldOffset = 0, newOffset = 0, deviation = 0;
};
// A check further from its reference than this is flagged.
inline constexpr double kCheckTolerance = 0.5;

// The parts of the day the summary by kind counts in: morning 6 to 8, day
// 8 to 18, evening 18 to 22, night 22 to 6 (local hours).
enum DayPart { kMorning, kDay, kEvening, kNight, kDayParts };
DayPart DayPartOf(int localHour);

// What the marks of one kind add up to: how often, when, how long (a tag
// lasts its recording, a mark is a moment), and the levels then (over a
// tag's recording, or the minute around a mark).
struct KindSummary {
    std::string kind;
    int count = 0;
    int parts[kDayParts] = {};
    int64_t totalMs = 0, longestMs = 0;
    std::optional<double> laeq, lmax;
};
inline constexpr int64_t kMarkSpanMs = 30000; // each side of a mark

// One summary per kind of the notes that have one, the most frequent first.
// hourOf gives the local hour of a time.
std::vector<KindSummary> SummaryByKind(const std::vector<Note> &notes,
                                       const std::vector<struct Recording> &recordings,
                                       const std::vector<Reading> &readings,
                                       int (*hourOf)(int64_t t));
// The same from the answered levels inside each note's span (NoteSpan, ends
// included), one sum per note.
std::vector<KindSummary> SummaryByKind(const std::vector<Note> &notes,
                                       const std::vector<struct Recording> &recordings,
                                       const std::vector<LevelSum> &perNote,
                                       int (*hourOf)(int64_t t));
// The span whose levels count for a note: its recording's for a tag, else
// the minute around it.
Span NoteSpan(const Note &note, const std::vector<struct Recording> &recordings);

// The threshold as set from time t on.
struct ThresholdChange {
    int64_t t = 0;
    double value = 0;
};

// A stretch without levels: the meter did not answer, or nothing was read.
struct Gap {
    enum class Kind { NoAnswer, NotRunning };
    int64_t from = 0;
    int64_t to = 0;
    Kind kind = Kind::NotRunning;
};

struct Figures {
    int readings = 0; // answers only
    std::optional<double> laeq, lmax, l10, l50, l90;
    double minutesAbove = 0; // answers above the threshold, 500 ms each
    double share = 0;        // answers × 500 ms over the span's length, at most 1
};

// Energy mean 10·log10(mean of 10^(L/10)); nullopt for no levels.
std::optional<double> EnergyMean(const std::vector<float> &levels);

// The level exceeded in `percent` % of the readings, by nearest rank: sorted
// ascending, the value at rank ceil((100 - percent) / 100 · n) (1-based).
// Reorders levels; nullopt when empty.
std::optional<double> ExceededLevel(std::vector<float> &levels, double percent);

// The threshold in force at t: the last change at or before t; before the
// first change, the first one; with none, kDefaultThreshold. changes sorted by t.
double ThresholdAt(const std::vector<ThresholdChange> &changes, int64_t t);

// Changes from the record: threshold events and each recording's threshold
// at its start, sorted by time.
std::vector<ThresholdChange> ThresholdChanges(std::vector<ThresholdChange> events,
                                              const std::vector<Recording> &recordings);

// The figures of the readings in span; readings sorted by t. Without
// percentiles, l10, l50 and l90 stay empty (they take the most time).
Figures FiguresOf(const std::vector<Reading> &readings, Span span,
                  const std::vector<ThresholdChange> &thresholds, bool percentiles = true);

// FiguresOf one reading at a time, in time order, all inside span. Only the
// percentiles keep the levels (an hour's at most).
class FigureSums {
  public:
    FigureSums(Span span, const std::vector<ThresholdChange> &thresholds, bool percentiles);
    void Add(const Reading &r);
    Figures Finish();

  private:
    Span span_;
    const std::vector<ThresholdChange> *thresholds_;
    std::vector<ThresholdChange>::const_iterator next_;
    double threshold_;
    bool percentiles_;
    LevelSum sum_;
    int above_ = 0;
    std::vector<float> levels_;
};

// The energy mean over the readings inside any of the spans.
std::optional<double> EnergyMeanOver(const std::vector<Reading> &readings,
                                     const std::vector<Span> &spans);

// Stretches of the period without an answer: each run of unanswered readings
// (NoAnswer, up to the next reading), and time of at least kGapMs with no
// readings at all, including before the first and after the last (NotRunning).
std::vector<Gap> GapsOf(const std::vector<Reading> &readings, Span period);

// GapsOf one reading at a time, in time order, all inside period: each gap
// goes to found once it can grow no more.
class GapFinder {
  public:
    GapFinder(Span period, std::function<void(const Gap &)> found);
    void Add(const Reading &r);
    void Finish();

  private:
    void Found(int64_t from, int64_t to, Gap::Kind kind);
    Span period_;
    std::function<void(const Gap &)> found_;
    std::optional<Gap> pending_;         // may still join the next one
    int64_t lastSeen_;                   // the last reading of any kind
    std::optional<int64_t> silentSince_; // first unanswered reading of a run
};

// The curve for a plot `columns` wide: the lowest and highest answer and
// their energy mean per column, no column at all where there was none.
struct Column {
    int index = 0;
    float low = 0;
    float high = 0;
    double laeq = 0;
};
std::vector<Column> Envelope(const std::vector<Reading> &readings, Span period, int columns);

// Envelope one reading at a time, in time order, all inside period.
class EnvelopeSums {
  public:
    EnvelopeSums(Span period, int columns);
    void Add(const Reading &r);
    std::vector<Column> Finish();

  private:
    void Close();
    Span period_;
    int columns_;
    double perColumn_;
    double energy_ = 0;
    int count_ = 0;
    std::vector<Column> out_;
};

struct Night {
    Span span; // 22:00 to 06:00 local
    std::optional<Span> loudestHour;
    std::optional<double> loudestLaeq;
    std::optional<double> laeq; // the whole night
};

// The loudest hour of each night: among the hours that begin inside it, the
// one with the highest LAeq (the earlier one of equals).
Night NightOf(Span night, const std::vector<Span> &hours, const std::vector<Figures> &figures,
              const std::vector<Reading> &readings);
// The same with the night's LAeq given.
Night NightFrom(Span night, const std::vector<Span> &hours, const std::vector<Figures> &figures,
                std::optional<double> laeq);

} // namespace report
