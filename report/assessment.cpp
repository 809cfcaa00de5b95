#include "assessment.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "messages.h"

namespace report {

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kMaximumMs = 5000; // TA Lärm's clock interval for LAFTeq
constexpr double kSurcharge = 6;

double Energy(double level) {
    return std::exp(level * (std::log(10.0) / 10.0));
}
double Level(double energy) {
    return 10.0 * std::log10(energy);
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

std::tm LocalTm(int64_t t) {
    std::time_t seconds = static_cast<std::time_t>(FloorDiv(t, 1000));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

// Local date and clock hour to ms; the hour may run past 24.
int64_t LocalMs(CivilDate d, int hour) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

CivilDate DateOf(int64_t t) {
    std::tm tm = LocalTm(t);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

CivilDate NextDate(CivilDate d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day + 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    std::mktime(&tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

int64_t FloorHalfHour(int64_t t) {
    std::tm tm = LocalTm(t);
    return (FloorDiv(t, 1000) - (tm.tm_min % 30) * 60 - tm.tm_sec) * 1000;
}

bool Overlaps(Span a, Span b) {
    return a.from < b.to && a.to > b.from;
}

double Tenth(double value) {
    return std::round(value * 10) / 10;
}

// The readings and maxima of one clock half-hour or hour. Its span is the
// whole clock period, also where the assessed period cuts it: what lies
// outside counts as not measured.
struct Block {
    Span span;
    int hour = 0; // local clock hour it begins in
    double energy = 0;
    int64_t answers = 0;
    // Σ 10^(L/10) of the 5-second clock maxima, from the readings and from seconds.
    double readingMaxima = 0, secondMaxima = 0;
    int readingIntervals = 0, secondIntervals = 0;
    std::optional<float> readingPeak, secondPeak, lcpeak;
    // The first and last answer in it.
    std::optional<int64_t> firstAnswer, lastAnswer;
    // WHO events (EventsAbove at kEventLevel): those that begin in the
    // block, and whether its first reading at the level continues one
    // begun before it (it begins one when the block opens a span).
    int eventStarts = 0;
    bool eventReading = false, eventCarried = false;
    double kt = 0; // K_T, A.3.3.5: a tagged recording with tone or information overlaps it

    double MaximaEnergy() const { return secondIntervals ? secondMaxima : readingMaxima; }
    int Intervals() const { return secondIntervals ? secondIntervals : readingIntervals; }
    std::optional<float> Peak() const { return secondPeak ? secondPeak : readingPeak; }
    void Add(const Block &b) {
        energy += b.energy;
        answers += b.answers;
        readingMaxima += b.readingMaxima;
        secondMaxima += b.secondMaxima;
        readingIntervals += b.readingIntervals;
        secondIntervals += b.secondIntervals;
        auto higher = [](std::optional<float> &a, std::optional<float> b) {
            if (b && (!a || *b > *a))
                a = b;
        };
        higher(readingPeak, b.readingPeak);
        higher(secondPeak, b.secondPeak);
        higher(lcpeak, b.lcpeak);
        if (!firstAnswer || (b.firstAnswer && *b.firstAnswer < *firstAnswer))
            firstAnswer = b.firstAnswer;
        if (!lastAnswer || (b.lastAnswer && *b.lastAnswer > *lastAnswer))
            lastAnswer = b.lastAnswer;
        // Blocks are added in time order.
        if (!eventReading) {
            eventReading = b.eventReading;
            eventCarried = b.eventCarried;
        }
        eventStarts += b.eventStarts;
        kt = std::max(kt, b.kt);
    }
    // EventsAbove over the blocks added up.
    int Events() const { return eventStarts + (eventCarried ? 1 : 0); }
    std::optional<double> Laeq() const {
        if (!answers)
            return std::nullopt;
        return Level(energy / double(answers));
    }
    // KI = LAFTeq − LAeq, not below 0.
    double Ki() const {
        if (!answers || !Intervals())
            return 0;
        return std::max(0.0, Level(MaximaEnergy() / Intervals()) - *Laeq());
    }
};

double Coverage(int64_t answers, Span span) {
    if (span.to <= span.from)
        return 0;
    return std::min(1.0, double(answers) * kTickMs / double(span.to - span.from));
}

void Higher(std::optional<float> &a, float b) {
    if (!a || b > *a)
        a = b;
}

// The period's clock half-hours, filled with readings and seconds as they
// come (each in time order).
class HalfHourSums {
  public:
    explicit HalfHourSums(Span period) : period_(period) {
        for (int64_t from = FloorHalfHour(period.from); from < period.to;) {
            int64_t to = FloorHalfHour(from + kHalfHourMs + 1000);
            Block b;
            b.span = {from, to};
            b.hour = LocalTm(from).tm_hour;
            blocks_.push_back(b);
            from = to;
        }
    }

    void Add(const Reading &r) {
        if (!r.answered || r.t < period_.from || r.t >= period_.to)
            return;
        Block *b = BlockOf(readingBlock_, r.t);
        if (!b)
            return;
        b->energy += Energy(r.level);
        ++b->answers;
        Higher(b->readingPeak, r.level);
        if (!b->firstAnswer)
            b->firstAnswer = r.t;
        b->lastAnswer = r.t;
        if (r.level >= kEventLevel) {
            const bool begins = !lastEvent_ || r.t - *lastEvent_ >= kEventSeparationMs;
            if (!b->eventReading) {
                b->eventReading = true;
                b->eventCarried = !begins;
            }
            b->eventStarts += begins;
            lastEvent_ = r.t;
        }
        reading_.Add(FloorDiv(r.t, kMaximumMs), r.level, b,
                     [](Block *b) -> std::pair<double &, int &> {
                         return {b->readingMaxima, b->readingIntervals};
                     });
    }

    void Add(const Second &s) {
        if (s.t < period_.from || s.t >= period_.to)
            return;
        Block *b = BlockOf(secondBlock_, s.t);
        if (!b)
            return;
        if (s.lcpeak)
            Higher(b->lcpeak, *s.lcpeak);
        if (!s.lafmax)
            return;
        Higher(b->secondPeak, *s.lafmax);
        second_.Add(FloorDiv(s.t, kMaximumMs), *s.lafmax, b,
                    [](Block *b) -> std::pair<double &, int &> {
                        return {b->secondMaxima, b->secondIntervals};
                    });
    }

    // The blocks with the last 5-second maxima closed.
    std::vector<Block> Finish() const {
        std::vector<Block> blocks = blocks_;
        auto shift = [&](const Block *b) { return &blocks[size_t(b - blocks_.data())]; };
        if (reading_.block) {
            Block *b = shift(reading_.block);
            b->readingMaxima += Energy(reading_.max);
            ++b->readingIntervals;
        }
        if (second_.block) {
            Block *b = shift(second_.block);
            b->secondMaxima += Energy(second_.max);
            ++b->secondIntervals;
        }
        return blocks;
    }

  private:
    // The highest level of each 5-second clock interval, counted in the
    // block where the interval's first value fell.
    struct Interval {
        int64_t k = 0;
        float max = 0;
        Block *block = nullptr;
        template <typename Sums> void Add(int64_t key, float level, Block *b, Sums sums) {
            if (block && key == k) {
                max = std::max(max, level);
                return;
            }
            if (block) {
                auto [sum, count] = sums(block);
                sum += Energy(max);
                ++count;
            }
            k = key;
            max = level;
            block = b;
        }
    };

    // The block holding t, moving on only: rows come in time order.
    Block *BlockOf(size_t &i, int64_t t) {
        while (i < blocks_.size() && blocks_[i].span.to <= t)
            ++i;
        return i < blocks_.size() && blocks_[i].span.from <= t ? &blocks_[i] : nullptr;
    }

    Span period_;
    std::vector<Block> blocks_;
    size_t readingBlock_ = 0, secondBlock_ = 0;
    Interval reading_, second_;
    std::optional<int64_t> lastEvent_;
};

// Whole clock hours from the half-hours.
std::vector<Block> HoursFrom(const std::vector<Block> &halves) {
    std::vector<Block> hours;
    for (const Block &half : halves) {
        int64_t from = half.span.from - (LocalTm(half.span.from).tm_min >= 30 ? kHalfHourMs : 0);
        if (hours.empty() || hours.back().span.from != from) {
            Block hour;
            hour.span = {from, from + kHourMs};
            hour.hour = LocalTm(from).tm_hour;
            hours.push_back(hour);
        }
        hours.back().Add(half);
    }
    return hours;
}

// The blocks that begin inside span, added up.
Block Sum(const std::vector<Block> &blocks, Span span) {
    Block sum;
    sum.span = span;
    for (const Block &b : blocks)
        if (b.span.from >= span.from && b.span.from < span.to)
            sum.Add(b);
    return sum;
}

std::optional<double> Optional(std::optional<float> v) {
    if (v)
        return double(*v);
    return std::nullopt;
}

RatedPeriod RateDay(const std::vector<Block> &hours, Span day, const AreaRule &rule,
                    bool sundayOrHoliday) {
    RatedPeriod p;
    p.span = day;
    Block all = Sum(hours, day);
    p.coverage = Coverage(all.answers, day);
    p.peakMax = Optional(all.Peak());
    if (!all.answers)
        return p;
    double withKi = 0, withKt = 0, withAll = 0;
    for (const Block &h : hours) {
        if (h.span.from < day.from || h.span.from >= day.to || !h.answers)
            continue;
        double kr = rule.sensitivity && SensitiveHour(h.hour, sundayOrHoliday) ? kSurcharge : 0;
        double level = *h.Laeq() + h.Ki();
        withKi += double(h.answers) * Energy(level);
        withKt += double(h.answers) * Energy(level + h.kt);
        withAll += double(h.answers) * Energy(level + h.kt + kr);
    }
    p.laeq = all.Laeq();
    p.lr = Level(withAll / double(all.answers));
    p.ki = Level(withKi / double(all.answers)) - *p.laeq;
    p.kt = Level(withKt / double(all.answers)) - *p.laeq - *p.ki;
    p.kr = *p.lr - *p.laeq - *p.ki - *p.kt;
    p.exceeds = std::floor(*p.lr + 0.5) > rule.day ||
                (p.peakMax && Tenth(*p.peakMax) > rule.day + rule.peakDay);
    return p;
}

// The night's figures are those of its loudest full hour; the peak and the
// coverage are the whole night's.
RatedPeriod RateNight(const std::vector<Block> &hours, Span night, const AreaRule &rule,
                      TaDay &date) {
    RatedPeriod p;
    Block all = Sum(hours, night);
    p.span = night;
    p.coverage = Coverage(all.answers, night);
    p.peakMax = Optional(all.Peak());
    const Block *loudest = nullptr;
    double loudestLr = 0;
    for (const Block &h : hours) {
        if (h.span.from < night.from || h.span.from >= night.to || !h.answers)
            continue;
        double lr = *h.Laeq() + h.Ki() + h.kt;
        if (!loudest || lr > loudestLr) {
            loudest = &h;
            loudestLr = lr;
        }
    }
    if (!loudest)
        return p;
    p.span = loudest->span;
    p.laeq = loudest->Laeq();
    p.ki = loudest->Ki();
    p.kt = loudest->kt;
    p.kr = 0;
    p.lr = loudestLr;
    date.loudestHour = loudest->span.from;
    date.hourCoverage = Coverage(loudest->answers, loudest->span);
    p.exceeds = std::floor(loudestLr + 0.5) > rule.night ||
                (p.peakMax && Tenth(*p.peakMax) > rule.night + rule.peakNight);
    return p;
}

// Runs of half-hours that follow one another, each cut into pieces of at
// most four (two hours) from its start.
std::vector<VenueBlock> TwoHours(const std::vector<Block> &halves, double correction) {
    std::vector<VenueBlock> out;
    for (size_t begin = 0; begin < halves.size();) {
        if (!halves[begin].answers) {
            ++begin;
            continue;
        }
        size_t end = begin + 1;
        while (end < halves.size() && end - begin < 4 && halves[end].answers &&
               halves[end].span.from == halves[end - 1].span.to)
            ++end;
        Block sum = Sum(halves, {halves[begin].span.from, halves[end - 1].span.to});
        VenueBlock v;
        v.span = sum.span;
        v.laeq = *sum.Laeq() + correction;
        if (sum.lcpeak)
            v.lcpeak = *sum.lcpeak + correction;
        v.coverage = Coverage(sum.answers, sum.span);
        v.exceeded = Tenth(v.laeq) > kVenueLaeqLimit;
        out.push_back(v);
        begin = end;
    }
    return out;
}

// K_T for each half-hour a tagged recording with content overlaps; the
// hours take it from their halves.
void MarkTagged(std::vector<Block> &halves, const std::vector<Tagged> &tagged, double surcharge) {
    for (const Tagged &t : tagged) {
        if (t.content == Content::None)
            continue;
        // A recording of no length still lies in the half-hour of its start.
        const Span span{t.from, std::max(t.to, t.from + 1)};
        for (Block &b : halves)
            if (Overlaps(b.span, span))
                b.kt = surcharge;
    }
}

} // namespace

Content ContentOfKind(const std::string &kind) {
    std::string lower;
    for (char c : kind)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "maschine" || lower == "bass")
        return Content::Tonal;
    if (lower == "musik" || lower == "stimmen")
        return Content::Informational;
    return Content::None;
}

CivilDate EasterSunday(int year) {
    int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
    int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
    int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
    int m = (a + 11 * h + 22 * l) / 451;
    int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
    return {year, month, day};
}

int Weekday(CivilDate date) {
    // Sakamoto's rule.
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = date.year - (date.month < 3);
    return (y + y / 4 - y / 100 + y / 400 + t[date.month - 1] + date.day) % 7;
}

bool IsNationalHoliday(CivilDate date) {
    auto fixed = [&](int month, int day) { return date.month == month && date.day == day; };
    if (fixed(1, 1) || fixed(5, 1) || fixed(10, 3) || fixed(12, 25) || fixed(12, 26))
        return true;
    // Days from Easter Sunday, both dates in March to June of one year.
    CivilDate easter = EasterSunday(date.year);
    auto dayOfYear = [](CivilDate d) {
        static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
        bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
        return before[d.month - 1] + d.day + (leap && d.month > 2);
    };
    int offset = dayOfYear(date) - dayOfYear(easter);
    return offset == -2 || offset == 1 || offset == 39 || offset == 50;
}

namespace {
// Guide values of TA Lärm 6.1 (outdoors) and 6.2 (inside a dwelling), the
// single peaks' allowance, and whether 6.5's surcharge applies (areas e–g).
const AreaRule kAreas[] = {
    {Area::Industrie, "industrie", "Industriegebiet", 70, 70, 30, 20, false},
    {Area::Gewerbe, "gewerbe", "Gewerbegebiet", 65, 50, 30, 20, false},
    {Area::Urban, "urban", "urbanes Gebiet", 63, 45, 30, 20, false},
    {Area::Kern, "kern", "Kern-, Dorf- oder Mischgebiet", 60, 45, 30, 20, false},
    {Area::WA, "WA", "allgemeines Wohngebiet", 55, 40, 30, 20, true},
    {Area::WR, "WR", "reines Wohngebiet", 50, 35, 30, 20, true},
    {Area::Kur, "kur", "Kurgebiet, Krankenhaus, Pflegeanstalt", 45, 35, 30, 20, true},
    {Area::Innen, "innen", "innerhalb einer Wohnung", 35, 25, 10, 10, false},
};
} // namespace

const AreaRule &RuleOf(Area area) {
    for (const AreaRule &r : kAreas)
        if (r.area == area)
            return r;
    return kAreas[4];
}

const char *ShownName(const AreaRule &rule) {
    switch (rule.area) {
    case Area::Industrie:
        return _("industrial area");
    case Area::Gewerbe:
        return _("commercial area");
    case Area::Urban:
        return _("urban area");
    case Area::Kern:
        return _("core, village or mixed area");
    case Area::WA:
        return _("general residential area");
    case Area::WR:
        return _("purely residential area");
    case Area::Kur:
        return _("spa area, hospital, nursing home");
    case Area::Innen:
        return _("inside a dwelling");
    }
    return rule.description;
}

std::optional<Area> AreaNamed(const std::string &name) {
    std::string lower;
    for (char c : name)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "dorf" || lower == "misch")
        return Area::Kern;
    for (const AreaRule &r : kAreas) {
        std::string n;
        for (const char *c = r.name; *c; ++c)
            n += char(std::tolower(static_cast<unsigned char>(*c)));
        if (n == lower)
            return r.area;
    }
    return std::nullopt;
}

std::string AreaNames() {
    return "industrie, gewerbe, urban, kern, dorf, misch, WA, WR, kur, innen";
}

std::optional<Modes> ModesNamed(const std::string &list, std::string &unknown) {
    Modes modes{false, false, false, false};
    std::string word;
    auto take = [&]() -> bool {
        std::string w;
        for (char c : word)
            if (!std::isspace(static_cast<unsigned char>(c)))
                w += char(std::tolower(static_cast<unsigned char>(c)));
        word.clear();
        if (w.empty())
            return true;
        if (w == "nachbarschaft")
            modes.neighbourhood = true;
        else if (w == "veranstaltung" || w == "venue")
            modes.venue = true;
        else if (w == "nacht")
            modes.night = true;
        else if (w == "arbeitsplatz")
            modes.workplace = true;
        else {
            unknown = w;
            return false;
        }
        return true;
    };
    for (char c : list) {
        if (c == ',') {
            if (!take())
                return std::nullopt;
        } else {
            word += c;
        }
    }
    if (!take())
        return std::nullopt;
    if (!modes.neighbourhood && !modes.venue && !modes.night && !modes.workplace) {
        unknown = "";
        return std::nullopt;
    }
    return modes;
}

std::string ModeNames() {
    return "nachbarschaft, veranstaltung (venue), nacht, arbeitsplatz";
}

bool SensitiveHour(int hour, bool sundayOrHoliday) {
    if (hour == 6 || hour == 20 || hour == 21)
        return true;
    return sundayOrHoliday && (hour == 7 || hour == 8 || hour == 13 || hour == 14);
}

int EventsAbove(const std::vector<Reading> &readings, Span span, double level,
                int64_t separationMs) {
    auto before = [](const Reading &r, int64_t t) { return r.t < t; };
    auto r = std::lower_bound(readings.begin(), readings.end(), span.from, before);
    int events = 0;
    std::optional<int64_t> last;
    for (; r != readings.end() && r->t < span.to; ++r) {
        if (!r->answered || r->level < level)
            continue;
        if (!last || r->t - *last >= separationMs)
            ++events;
        last = r->t;
    }
    return events;
}

double Lex8h(double energy) {
    return Level(energy * kTickMs / double(8 * kHourMs));
}

double WeightedEnergyMean(const std::vector<std::pair<double, double>> &levelAndWeight) {
    double sum = 0, weights = 0;
    for (auto [level, weight] : levelAndWeight) {
        sum += weight * Energy(level);
        weights += weight;
    }
    return Level(sum / weights);
}

Assessment Assess(const Measurements &m, Span period, Area area, double venueCorrection,
                  double toneSurcharge) {
    return Assess(m.readings, m.seconds, period, area, venueCorrection, m.tagged, toneSurcharge);
}

namespace {

Assessment AssessBlocks(std::vector<Block> halves, Span period, Area area, double venueCorrection,
                        const std::vector<Tagged> &tagged, double toneSurcharge) {
    Assessment a;
    a.period = period;
    a.area = area;
    a.venueCorrection = venueCorrection;
    a.toneSurcharge = toneSurcharge;
    const AreaRule &rule = RuleOf(area);
    MarkTagged(halves, tagged, toneSurcharge);
    std::vector<Block> hours = HoursFrom(halves);
    for (const Block &h : hours)
        a.taggedHours += h.kt > 0 && h.answers > 0;
    for (const Block &b : halves) {
        a.answers += int(b.answers);
        a.maximaFromSeconds = a.maximaFromSeconds || b.secondIntervals > 0;
    }

    for (const Block &b : halves) {
        if (!b.answers)
            continue;
        VenueBlock v;
        v.span = b.span;
        v.laeq = *b.Laeq() + venueCorrection;
        if (b.lcpeak)
            v.lcpeak = *b.lcpeak + venueCorrection;
        v.coverage = Coverage(b.answers, b.span);
        v.exceeded =
            Tenth(v.laeq) > kVenueLaeqLimit || (v.lcpeak && Tenth(*v.lcpeak) > kVenuePeakLimit);
        a.halfHours.push_back(v);
    }
    a.twoHours = TwoHours(halves, venueCorrection);

    // From the date before the period's first (its night may reach in).
    CivilDate date = DateOf(period.from - 86'400'000);
    for (int guard = 0; guard < 100000; ++guard, date = NextDate(date)) {
        int64_t midnight = LocalMs(date, 0);
        if (midnight >= period.to)
            break;
        CivilDate next = NextDate(date);
        bool restDay = Weekday(date) == 0 || IsNationalHoliday(date);
        Span day{LocalMs(date, 6), LocalMs(date, 22)};
        Span night{LocalMs(date, 22), LocalMs(next, 6)};
        TaDay ta;
        ta.midnight = midnight;
        ta.sundayOrHoliday = restDay;
        if (Overlaps(day, period))
            ta.day = RateDay(hours, day, rule, restDay);
        if (Overlaps(night, period))
            ta.night = RateNight(hours, night, rule, ta);
        if (ta.day || ta.night)
            a.taLaerm.push_back(ta);

        Span who{LocalMs(date, 23), LocalMs(next, 7)};
        if (Overlaps(who, period)) {
            Block b = Sum(hours, who);
            WhoNight n;
            n.midnight = midnight;
            n.span = who;
            n.lnight = b.Laeq();
            n.nat45 = b.Events();
            n.lamaxMax = Optional(b.Peak());
            n.coverage = Coverage(b.answers, who);
            a.nights.push_back(n);
        }

        Span whole{midnight, LocalMs(next, 0)};
        Block b = Sum(hours, whole);
        if (b.answers) {
            WorkDay w;
            w.midnight = midnight;
            w.lex8h = Lex8h(b.energy);
            w.lcpeakMax = Optional(b.lcpeak);
            w.hours = double(b.answers) * kTickMs / kHourMs;
            // From the day's first reading to its last.
            if (b.firstAnswer)
                w.coverage = Coverage(b.answers, {*b.firstAnswer, *b.lastAnswer + kTickMs});
            double lex = Tenth(w.lex8h);
            w.lower =
                lex >= kLowerAction || (w.lcpeakMax && Tenth(*w.lcpeakMax) >= kLowerPeakAction);
            w.upper =
                lex >= kUpperAction || (w.lcpeakMax && Tenth(*w.lcpeakMax) >= kUpperPeakAction);
            a.workDays.push_back(w);
        }
    }
    return a;
}

} // namespace

struct AssessmentInput::Blocks {
    Span period;
    HalfHourSums sums;
    int64_t answers = 0;
};

AssessmentInput::AssessmentInput(Span period)
    : blocks_(std::make_unique<Blocks>(Blocks{period, HalfHourSums(period)})) {}
AssessmentInput::AssessmentInput(AssessmentInput &&) noexcept = default;
AssessmentInput &AssessmentInput::operator=(AssessmentInput &&) noexcept = default;
AssessmentInput::~AssessmentInput() = default;

void AssessmentInput::Add(const Reading &r) {
    blocks_->sums.Add(r);
    blocks_->answers += r.answered;
}

void AssessmentInput::Add(const Second &s) {
    blocks_->sums.Add(s);
}

int64_t AssessmentInput::Answers() const {
    return blocks_->answers;
}

Assessment AssessmentInput::Assess(Area area, double venueCorrection,
                                   const std::vector<Tagged> &tagged, double toneSurcharge) const {
    return AssessBlocks(blocks_->sums.Finish(), blocks_->period, area, venueCorrection, tagged,
                        toneSurcharge);
}

Assessment Assess(const std::vector<Reading> &readings, const std::vector<Second> &seconds,
                  Span period, Area area, double venueCorrection, const std::vector<Tagged> &tagged,
                  double toneSurcharge) {
    AssessmentInput input(period);
    auto before = [](const Reading &r, int64_t t) { return r.t < t; };
    for (auto r = std::lower_bound(readings.begin(), readings.end(), period.from, before);
         r != readings.end() && r->t < period.to; ++r)
        input.Add(*r);
    for (const Second &s : seconds)
        input.Add(s);
    return input.Assess(area, venueCorrection, tagged, toneSurcharge);
}

} // namespace report
