// `schallwarte assess`'s two forms of the assessment.
#include <cmath>
#include <cstdio>

#include "assessment.h"
#include "calendar.h"
#include "time_text.h"

namespace report {

namespace {

// "2026-12-29T22:00:00+01:00": whole seconds unless the time has a fraction.
std::string Iso(int64_t t) {
    std::string text = store::IsoLocalTime(t);
    auto dot = text.find(".000");
    if (dot != std::string::npos)
        text.erase(dot, 4);
    return text;
}

std::string Number(double value, int decimals, char point) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s == "-0.0")
        s = "0.0";
    for (char &c : s)
        if (c == '.')
            c = point;
    return s;
}

std::string Json(std::optional<double> v) {
    return v ? Number(*v, 1, '.') : "null";
}
std::string Flag(bool v) {
    return v ? "true" : "false";
}
std::string Json(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
std::string Coverage(double c) {
    return Number(c, 3, '.');
}

// German text: decimal comma, "–" for none.
std::string De(std::optional<double> v) {
    return v ? Number(*v, 1, ',') : "–";
}
std::string Percent(double share) {
    return Number(share * 100, 1, ',') + " %";
}
std::string Low(double coverage) {
    return coverage < kEnoughCoverage ? " (Abdeckung unter 90 %: unsicher)" : "";
}

std::string HourSpan(Span s) {
    std::string end = ClockText(s.to);
    return ClockText(s.from) + "–" + (end == "00:00" ? "24:00" : end) + " (UTC" +
           OffsetText(s.from) + ")";
}

void JsonRated(std::ostream &out, const std::optional<RatedPeriod> &p, bool night,
               std::optional<int64_t> loudest, double hourCoverage) {
    if (!p) {
        out << "null";
        return;
    }
    out << "{";
    if (night)
        out << "\"loudest_hour\": " << (loudest ? Json(Iso(*loudest)) : "null")
            << ", \"hour_coverage\": " << Coverage(hourCoverage) << ", ";
    out << "\"laeq\": " << Json(p->laeq) << ", \"lr\": " << Json(p->lr)
        << ", \"ki\": " << Json(p->ki) << ", \"kt\": " << Json(p->kt);
    if (!night)
        out << ", \"kr\": " << Json(p->kr);
    out << ", \"coverage\": " << Coverage(p->coverage)
        << ", \"low_coverage\": " << Flag(p->coverage < kEnoughCoverage)
        << ", \"peak_max\": " << Json(p->peakMax) << ", \"exceeds\": " << Flag(p->exceeds) << "}";
}

void JsonBlocks(std::ostream &out, const std::vector<VenueBlock> &blocks) {
    out << "[";
    for (size_t i = 0; i < blocks.size(); ++i) {
        const VenueBlock &b = blocks[i];
        out << (i ? ",\n      " : "\n      ") << "{\"start\": " << Json(Iso(b.span.from))
            << ", \"end\": " << Json(Iso(b.span.to)) << ", \"laeq\": " << Json(b.laeq)
            << ", \"lcpeak\": " << Json(b.lcpeak) << ", \"coverage\": " << Coverage(b.coverage)
            << ", \"low_coverage\": " << Flag(b.coverage < kEnoughCoverage)
            << ", \"exceeded\": " << Flag(b.exceeded) << "}";
    }
    out << (blocks.empty() ? "]" : "\n    ]");
}

std::string Verdict(bool exceeds) {
    return exceeds ? "ÜBERSCHRITTEN" : "eingehalten";
}

} // namespace

void WriteAssessmentJson(std::ostream &out, const Assessment &a) {
    const AreaRule &rule = RuleOf(a.area);
    out << "{\n  \"period\": {\"from\": " << Json(Iso(a.period.from))
        << ", \"to\": " << Json(Iso(a.period.to)) << "},\n  \"readings\": " << a.answers
        << ",\n  \"maxima\": " << Json(std::string(a.maximaFromSeconds ? "seconds" : "readings"))
        << ",\n  \"ta_laerm\": {\"area\": " << Json(std::string(rule.name))
        << ", \"area_name\": " << Json(std::string(rule.description))
        << ", \"guide\": {\"day\": " << Json(rule.day) << ", \"night\": " << Json(rule.night)
        << "}, \"peak_limit\": {\"day\": " << Json(rule.day + rule.peakDay)
        << ", \"night\": " << Json(rule.night + rule.peakNight)
        << "}, \"sensitivity_surcharge\": " << Flag(rule.sensitivity)
        << ", \"tone_surcharge\": " << Json(a.toneSurcharge)
        << ", \"tagged_hours\": " << a.taggedHours << ", \"holidays\": \"national\", \"days\": [";
    for (size_t i = 0; i < a.taLaerm.size(); ++i) {
        const TaDay &d = a.taLaerm[i];
        out << (i ? ",\n    " : "\n    ") << "{\"date\": " << Json(IsoDate(d.midnight))
            << ", \"sunday_or_holiday\": " << Flag(d.sundayOrHoliday) << ",\n     \"day\": ";
        JsonRated(out, d.day, false, std::nullopt, 0);
        out << ",\n     \"night\": ";
        JsonRated(out, d.night, true, d.loudestHour, d.hourCoverage);
        out << "}";
    }
    out << (a.taLaerm.empty() ? "]},\n" : "\n  ]},\n");
    out << "  \"din15905\": {\"venue_correction\": " << Json(a.venueCorrection)
        << ", \"limit\": {\"laeq\": " << Json(kVenueLaeqLimit)
        << ", \"lcpeak\": " << Json(kVenuePeakLimit) << "},\n    \"blocks\": ";
    JsonBlocks(out, a.halfHours);
    out << ",\n    \"two_hour\": ";
    JsonBlocks(out, a.twoHours);
    out << "},\n  \"who\": {\"guide\": " << Json(kWhoNightGuide)
        << ", \"interim_target\": " << Json(kWhoNightInterim) << ", \"nights\": [";
    for (size_t i = 0; i < a.nights.size(); ++i) {
        const WhoNight &n = a.nights[i];
        out << (i ? ",\n    " : "\n    ") << "{\"date\": " << Json(IsoDate(n.midnight))
            << ", \"lnight\": " << Json(n.lnight) << ", \"nat45\": " << n.nat45
            << ", \"lamax_max\": " << Json(n.lamaxMax) << ", \"coverage\": " << Coverage(n.coverage)
            << ", \"low_coverage\": " << Flag(n.coverage < kEnoughCoverage) << "}";
    }
    out << (a.nights.empty() ? "]},\n" : "\n  ]},\n");
    out << "  \"workplace\": {\"lower\": {\"lex8h\": " << Json(kLowerAction)
        << ", \"lcpeak\": " << Json(kLowerPeakAction)
        << "}, \"upper\": {\"lex8h\": " << Json(kUpperAction)
        << ", \"lcpeak\": " << Json(kUpperPeakAction) << "}, \"days\": [";
    for (size_t i = 0; i < a.workDays.size(); ++i) {
        const WorkDay &w = a.workDays[i];
        out << (i ? ",\n    " : "\n    ") << "{\"date\": " << Json(IsoDate(w.midnight))
            << ", \"lex8h\": " << Json(w.lex8h) << ", \"lcpeak_max\": " << Json(w.lcpeakMax)
            << ", \"hours\": " << Number(w.hours, 2, '.')
            << ", \"coverage\": " << Coverage(w.coverage)
            << ", \"low_coverage\": " << Flag(w.coverage < kEnoughCoverage)
            << ", \"lower\": " << Flag(w.lower) << ", \"upper\": " << Flag(w.upper) << "}";
    }
    out << (a.workDays.empty() ? "]}\n" : "\n  ]}\n") << "}\n";
}

void WriteAssessmentText(std::ostream &out, const Assessment &a) {
    const AreaRule &rule = RuleOf(a.area);
    out << "Beurteilung von " << DateClockText(a.period.from) << " bis "
        << DateClockText(a.period.to) << " (Ortszeit), " << a.answers << " Messwerte\n"
        << "Maxima: "
        << (a.maximaFromSeconds ? "LAFmax der Sekundenwerte (Mikrofon)"
                                : "die Messwerte selbst (Messgerät, je 0,5 s)")
        << "\n\n";

    out << "TA Lärm, " << rule.description << " (" << rule.name << "): Richtwerte tags "
        << De(rule.day) << " dB(A), nachts " << De(rule.night) << " dB(A); einzelne Spitzen bis "
        << De(rule.day + rule.peakDay) << " bzw. " << De(rule.night + rule.peakNight) << " dB(A)\n";
    for (const TaDay &d : a.taLaerm) {
        out << "  " << DateText(d.midnight)
            << (d.sundayOrHoliday ? " (Sonn- oder Feiertag)" : " (Werktag)") << "\n";
        if (d.day) {
            const RatedPeriod &p = *d.day;
            out << "    Tag 06–22:   Lr " << De(p.lr) << " dB(A) (LAeq " << De(p.laeq) << ", KI "
                << De(p.ki) << ", KT " << De(p.kt) << ", KR " << De(p.kr) << "), höchster Pegel "
                << De(p.peakMax) << ", Abdeckung " << Percent(p.coverage) << ": "
                << (p.laeq ? Verdict(p.exceeds) : "keine Messwerte") << Low(p.coverage) << "\n";
        }
        if (d.night) {
            const RatedPeriod &p = *d.night;
            out << "    Nacht 22–06: ";
            if (d.loudestHour)
                out << "lauteste Stunde " << HourSpan(p.span) << ", Lr " << De(p.lr)
                    << " dB(A) (LAeq " << De(p.laeq) << ", KI " << De(p.ki) << ", KT " << De(p.kt)
                    << "), höchster Pegel " << De(p.peakMax) << ", Abdeckung "
                    << Percent(p.coverage) << ": " << Verdict(p.exceeds) << Low(p.coverage) << "\n";
            else
                out << "keine Messwerte\n";
        }
    }

    out << "\nDIN 15905-5, Veranstaltung: LAeq je halbe Stunde höchstens " << De(kVenueLaeqLimit)
        << " dB(A), LCpeak höchstens " << De(kVenuePeakLimit)
        << " dB(C); Korrektur zum lautesten Publikumsplatz " << De(a.venueCorrection) << " dB\n";
    for (const VenueBlock &b : a.halfHours)
        out << "  " << DateText(b.span.from) << " " << HourSpan(b.span) << ": LAeq " << De(b.laeq)
            << " dB(A), LCpeak " << De(b.lcpeak) << ", Abdeckung " << Percent(b.coverage) << ": "
            << Verdict(b.exceeded) << Low(b.coverage) << "\n";
    out << "  Mittel über bis zu zwei Stunden:\n";
    for (const VenueBlock &b : a.twoHours)
        out << "  " << DateText(b.span.from) << " " << HourSpan(b.span) << ": LAeq " << De(b.laeq)
            << " dB(A), Abdeckung " << Percent(b.coverage) << ": " << Verdict(b.exceeded)
            << Low(b.coverage) << "\n";

    out << "\nWHO-Nachtlärm: Lnight (23–07 Uhr) Richtwert " << De(kWhoNightGuide)
        << " dB, Zwischenziel " << De(kWhoNightInterim) << " dB; NAT45: Ereignisse ab "
        << De(kEventLevel) << " dB\n";
    for (const WhoNight &n : a.nights) {
        out << "  Nacht ab " << DateText(n.midnight) << ": Lnight " << De(n.lnight) << " dB, NAT45 "
            << n.nat45 << ", LAmax " << De(n.lamaxMax) << ", Abdeckung " << Percent(n.coverage)
            << ": ";
        if (!n.lnight)
            out << "keine Messwerte";
        else if (*n.lnight > kWhoNightInterim)
            out << "über dem Zwischenziel";
        else if (*n.lnight > kWhoNightGuide)
            out << "über dem Richtwert";
        else
            out << "eingehalten";
        out << Low(n.coverage) << "\n";
    }

    out << "\nArbeitsplatz: LEX,8h, untere Auslösewerte " << De(kLowerAction) << " dB(A) / "
        << De(kLowerPeakAction) << " dB(C), obere " << De(kUpperAction) << " dB(A) / "
        << De(kUpperPeakAction) << " dB(C)\n";
    for (const WorkDay &w : a.workDays)
        out << "  " << DateText(w.midnight) << ": LEX,8h " << De(w.lex8h) << " dB(A), LCpeak "
            << De(w.lcpeakMax) << ", gemessen " << Number(w.hours, 1, ',') << " h, Abdeckung "
            << Percent(w.coverage) << ": "
            << (w.upper   ? "oberer Auslösewert erreicht"
                : w.lower ? "unterer Auslösewert erreicht"
                          : "unter den Auslösewerten")
            << Low(w.coverage) << "\n";
}

} // namespace report
