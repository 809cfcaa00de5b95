// The rules' rating figures over the record: TA Lärm (the neighbourhood),
// DIN 15905-5 (the venue), the WHO night guidelines (the sleeper) and the
// workplace noise rules (LEX,8h). Pure functions over plain rows; local time
// (TZ) gives the hours, days and nights. A missing reading never counts as
// quiet: every figure is over the time that was measured, and says how much
// of its period that was.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stats.h"

namespace report {

// Below this share of its period a figure is marked as uncertain.
inline constexpr double kEnoughCoverage = 0.9;

// One row of `seconds`: the microphone's second (missing values stay empty).
struct Second {
    int64_t t = 0;
    std::optional<float> lafmax;
    std::optional<float> lcpeak;
};

// What a tag's kind says of the noise, for TA Lärm A.3.3.5's surcharge K_T:
// a tone stands out in it, or it carries information.
enum class Content { None, Tonal, Informational };
// Maschine and Bass are tonal, Musik and Stimmen informational (case
// ignored); every other kind is neither.
Content ContentOfKind(const std::string &kind);

// A tagged recording's time and what its tag says of it.
struct Tagged {
    int64_t from = 0, to = 0;
    Content content = Content::None;
};

// K_T of A.3.3.5: 3 or 6 dB, as prominent as the tone or the information is.
inline constexpr double kToneSurchargeLow = 3, kToneSurchargeHigh = 6;

struct Measurements {
    std::vector<Reading> readings; // sorted by t; left-out ones not answered
    std::vector<Second> seconds;   // sorted by t; empty without the table
    std::vector<Tagged> tagged;    // any order; only those with content count
};

// ---- calendar ---------------------------------------------------------

struct CivilDate {
    int year = 0, month = 0, day = 0;
    bool operator==(const CivilDate &) const = default;
};

// Easter Sunday (Gregorian), by the anonymous (Meeus/Jones/Butcher) rule.
CivilDate EasterSunday(int year);
// The nine public holidays of all German states: 1 Jan, Good Friday, Easter
// Monday, 1 May, Ascension, Whit Monday, 3 Oct, 25 and 26 Dec. The states'
// own (Epiphany, Corpus Christi, Reformation Day, ...) are not in it.
bool IsNationalHoliday(CivilDate date);
// 0 Sunday ... 6 Saturday.
int Weekday(CivilDate date);

// ---- TA Lärm ----------------------------------------------------------

enum class Area { Industrie, Gewerbe, Urban, Kern, WA, WR, Kur, Innen };

struct AreaRule {
    Area area;
    const char *name;          // as in the settings file
    const char *description;   // German, as the JSON has it
    double day, night;         // guide values, dB(A)
    double peakDay, peakNight; // a single peak may exceed the guide by this much
    bool sensitivity;          // the 6 dB surcharge in the hours of heightened sensitivity
};

const AreaRule &RuleOf(Area area);
// The area's name for people, in the messages' language (the JSON keeps
// `description`).
const char *ShownName(const AreaRule &rule);
// "WA", "wa", "kern", "dorf", "misch", ...; nullopt for anything else.
std::optional<Area> AreaNamed(const std::string &name);
// "industrie, gewerbe, urban, kern, dorf, misch, WA, WR, kur, innen".
std::string AreaNames();

// Whether the hour beginning at local clock hour `hour` of a day is one of
// heightened sensitivity: 06–07 and 20–22 on working days (Saturdays
// included), also 07–09 and 13–15 on Sundays and public holidays.
bool SensitiveHour(int hour, bool sundayOrHoliday);

struct RatedPeriod {
    Span span;                  // the day 06–22, the loudest night hour
    std::optional<double> laeq; // of the measured time
    std::optional<double> lr;   // rating level
    std::optional<double> ki;   // impulse surcharge, LAFTeq − LAeq
    std::optional<double> kt;   // the tone and information surcharge as it shows in Lr
    std::optional<double> kr;   // the sensitivity surcharge as it shows in Lr
    double coverage = 0;        // measured share of the day, of the night
    std::optional<double> peakMax;
    bool exceeds = false; // Lr (whole dB) above the guide, or a peak above its limit
};

struct TaDay {
    int64_t midnight = 0;
    bool sundayOrHoliday = false;
    std::optional<RatedPeriod> day;   // none when the day lies outside the period
    std::optional<RatedPeriod> night; // the night beginning at 22:00 of this date
    std::optional<int64_t> loudestHour;
    double hourCoverage = 0; // of the loudest night hour
};

// ---- DIN 15905-5 ------------------------------------------------------

inline constexpr double kVenueLaeqLimit = 99;  // LAeq,30min, dB(A)
inline constexpr double kVenuePeakLimit = 135; // LCpeak, dB(C)
inline constexpr int64_t kHalfHourMs = 1'800'000;

struct VenueBlock {
    Span span;
    double laeq = 0; // with the venue correction
    std::optional<double> lcpeak;
    double coverage = 0;
    bool exceeded = false;
};

// ---- WHO night --------------------------------------------------------

inline constexpr double kWhoNightGuide = 40;   // Lnight,outside, 2009
inline constexpr double kWhoNightInterim = 55; // its interim target
inline constexpr double kEventLevel = 45;
inline constexpr int64_t kEventSeparationMs = 3000;

struct WhoNight {
    int64_t midnight = 0; // the date the night begins on
    Span span;            // 23:00–07:00
    std::optional<double> lnight;
    int nat45 = 0;
    std::optional<double> lamaxMax;
    double coverage = 0;
};

// Events of at least `level`: each answered reading at or above it that comes
// `separationMs` or more after the previous such reading begins one.
int EventsAbove(const std::vector<Reading> &readings, Span span, double level,
                int64_t separationMs);

// ---- workplace --------------------------------------------------------

inline constexpr double kLowerAction = 80, kUpperAction = 85;           // LEX,8h dB(A)
inline constexpr double kLowerPeakAction = 135, kUpperPeakAction = 137; // LCpeak dB(C)

struct WorkDay {
    int64_t midnight = 0;
    double lex8h = 0;
    std::optional<double> lcpeakMax;
    double hours = 0;    // measured
    double coverage = 0; // measured share from the day's first to its last reading
    bool lower = false, upper = false;
};

// LEX,8h = 10·lg(1/8 h · Σ 10^(L/10)·Δt) for readings of energy
// Σ 10^(L/10), each lasting Δt = kTickMs.
double Lex8h(double energy);

// ---- all of it --------------------------------------------------------

// Which rules the report shows ([assessment] mode).
struct Modes {
    bool neighbourhood = true; // nachbarschaft: TA Lärm
    bool venue = false;        // veranstaltung (venue): DIN 15905-5
    bool night = false;        // nacht: WHO
    bool workplace = false;    // arbeitsplatz
};
// "nachbarschaft, nacht": the modes named, comma-separated (blanks and case
// ignored); nullopt with the first unknown word in `unknown`.
std::optional<Modes> ModesNamed(const std::string &list, std::string &unknown);
std::string ModeNames();

struct AssessmentOptions {
    Area area = Area::WA;
    Modes modes;
    double venueCorrection = 0; // dB from the measuring point to the audience's loudest place
    double toneSurcharge = kToneSurchargeLow; // K_T of a tagged hour, 3 or 6
};

struct Assessment {
    Span period;
    Area area = Area::WA;
    double venueCorrection = 0;
    double toneSurcharge = kToneSurchargeLow;
    int taggedHours = 0;            // clock hours with K_T
    bool maximaFromSeconds = false; // LAFmax of `seconds`, else the readings' maxima
    int answers = 0;                // readings that count
    std::vector<TaDay> taLaerm;
    std::vector<VenueBlock> halfHours;
    std::vector<VenueBlock> twoHours;
    std::vector<WhoNight> nights;
    std::vector<WorkDay> workDays;
};

// K_T (toneSurcharge) applies to each clock hour a tagged recording with
// content overlaps.
Assessment Assess(const Measurements &m, Span period, Area area, double venueCorrection,
                  double toneSurcharge = kToneSurchargeLow);

// The same from the record as it streams in: each reading and second goes
// into its clock half-hour as it comes (readings in time order, seconds in
// time order), and only the half-hours are kept, whatever the period's length.
class AssessmentInput {
  public:
    explicit AssessmentInput(Span period);
    AssessmentInput(AssessmentInput &&) noexcept;
    AssessmentInput &operator=(AssessmentInput &&) noexcept;
    ~AssessmentInput();
    void Add(const Reading &r);
    void Add(const Second &s);
    Assessment Assess(Area area, double venueCorrection, const std::vector<Tagged> &tagged = {},
                      double toneSurcharge = kToneSurchargeLow) const;
    int64_t Answers() const;

  private:
    struct Blocks;
    std::unique_ptr<Blocks> blocks_;
};
Assessment Assess(const std::vector<Reading> &readings, const std::vector<Second> &seconds,
                  Span period, Area area, double venueCorrection,
                  const std::vector<Tagged> &tagged = {}, double toneSurcharge = kToneSurchargeLow);

// The assessment as `schallwarte assess` prints it: text in the language of
// the messages, one section per rule, or one JSON object (times ISO 8601
// local with offset, levels with one decimal).
void WriteAssessmentText(std::ostream &out, const Assessment &a);
void WriteAssessmentJson(std::ostream &out, const Assessment &a);

// Energy mean of levels with the weights given, 10·lg(Σ w·10^(L/10) / Σ w).
double WeightedEnergyMean(const std::vector<std::pair<double, double>> &levelAndWeight);

} // namespace report
