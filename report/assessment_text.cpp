// `schallwarte assess`'s two forms of the assessment.
#include <cmath>
#include <cstdio>

#include "assessment.h"
#include "calendar.h"
#include "messages.h"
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

// For people: the language's decimal separator, "–" for none.
std::string Shown(std::optional<double> v) {
    return v ? Number(*v, 1, messages::DecimalPoint()) : "–";
}
std::string Percent(double share) {
    return Number(share * 100, 1, messages::DecimalPoint()) + " %";
}
const char *Low(double coverage) {
    return coverage < kEnoughCoverage ? _(" (coverage below 90 %: uncertain)") : "";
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

const char *Verdict(bool exceeds) {
    return exceeds ? _("EXCEEDED") : _("kept");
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
    using messages::Format;
    const AreaRule &rule = RuleOf(a.area);
    out << Format(messages::TrN("Assessment from %s to %s (local time), %d reading\n",
                                "Assessment from %s to %s (local time), %d readings\n",
                                static_cast<unsigned long>(a.answers)),
                  ShownDateClock(a.period.from).c_str(), ShownDateClock(a.period.to).c_str(),
                  a.answers)
        << _("Maxima: ")
        << (a.maximaFromSeconds ? _("LAFmax of the one-second values (microphone)")
                                : _("the readings themselves (meter, every 0.5 s)"))
        << "\n\n";

    out << Format(_("TA Lärm, %s (%s): guide values by day %s dB(A), at night %s dB(A); single "
                    "peaks up to %s and %s dB(A)\n"),
                  ShownName(rule), rule.name, Shown(rule.day).c_str(), Shown(rule.night).c_str(),
                  Shown(rule.day + rule.peakDay).c_str(),
                  Shown(rule.night + rule.peakNight).c_str());
    for (const TaDay &d : a.taLaerm) {
        out << "  " << ShownDate(d.midnight)
            << (d.sundayOrHoliday ? _(" (Sunday or holiday)") : _(" (working day)")) << "\n";
        if (d.day) {
            const RatedPeriod &p = *d.day;
            out << Format(_("    Day 06–22:   Lr %s dB(A) (LAeq %s, KI %s, KT %s, KR %s), highest "
                            "level %s, coverage %s: %s%s\n"),
                          Shown(p.lr).c_str(), Shown(p.laeq).c_str(), Shown(p.ki).c_str(),
                          Shown(p.kt).c_str(), Shown(p.kr).c_str(), Shown(p.peakMax).c_str(),
                          Percent(p.coverage).c_str(),
                          p.laeq ? Verdict(p.exceeds) : _("no readings"), Low(p.coverage));
        }
        if (d.night) {
            const RatedPeriod &p = *d.night;
            out << _("    Night 22–06: ");
            if (d.loudestHour)
                out << Format(_("loudest hour %s, Lr %s dB(A) (LAeq %s, KI %s, KT %s), highest "
                                "level %s, coverage %s: %s%s\n"),
                              HourSpan(p.span).c_str(), Shown(p.lr).c_str(), Shown(p.laeq).c_str(),
                              Shown(p.ki).c_str(), Shown(p.kt).c_str(), Shown(p.peakMax).c_str(),
                              Percent(p.coverage).c_str(), Verdict(p.exceeds), Low(p.coverage));
            else
                out << _("no readings") << "\n";
        }
    }

    out << Format(_("\nDIN 15905-5, event: LAeq per half hour at most %s dB(A), LCpeak at most "
                    "%s dB(C); correction to the loudest audience spot %s dB\n"),
                  Shown(kVenueLaeqLimit).c_str(), Shown(kVenuePeakLimit).c_str(),
                  Shown(a.venueCorrection).c_str());
    for (const VenueBlock &b : a.halfHours)
        out << Format(_("  %s %s: LAeq %s dB(A), LCpeak %s, coverage %s: %s%s\n"),
                      ShownDate(b.span.from).c_str(), HourSpan(b.span).c_str(),
                      Shown(b.laeq).c_str(), Shown(b.lcpeak).c_str(), Percent(b.coverage).c_str(),
                      Verdict(b.exceeded), Low(b.coverage));
    out << _("  Mean over up to two hours:\n");
    for (const VenueBlock &b : a.twoHours)
        out << Format(_("  %s %s: LAeq %s dB(A), coverage %s: %s%s\n"),
                      ShownDate(b.span.from).c_str(), HourSpan(b.span).c_str(),
                      Shown(b.laeq).c_str(), Percent(b.coverage).c_str(), Verdict(b.exceeded),
                      Low(b.coverage));

    out << Format(_("\nWHO night noise: Lnight (23–07 h) guideline %s dB, interim target %s dB; "
                    "NAT45: events from %s dB\n"),
                  Shown(kWhoNightGuide).c_str(), Shown(kWhoNightInterim).c_str(),
                  Shown(kEventLevel).c_str());
    for (const WhoNight &n : a.nights) {
        const char *verdict = !n.lnight                      ? _("no readings")
                              : *n.lnight > kWhoNightInterim ? _("above the interim target")
                              : *n.lnight > kWhoNightGuide   ? _("above the guideline")
                                                             : _("kept");
        out << Format(_("  Night from %s: Lnight %s dB, NAT45 %d, LAmax %s, coverage %s: %s%s\n"),
                      ShownDate(n.midnight).c_str(), Shown(n.lnight).c_str(), n.nat45,
                      Shown(n.lamaxMax).c_str(), Percent(n.coverage).c_str(), verdict,
                      Low(n.coverage));
    }

    out << Format(_("\nWorkplace: LEX,8h, lower action values %s dB(A) / %s dB(C), upper %s dB(A) "
                    "/ %s dB(C)\n"),
                  Shown(kLowerAction).c_str(), Shown(kLowerPeakAction).c_str(),
                  Shown(kUpperAction).c_str(), Shown(kUpperPeakAction).c_str());
    for (const WorkDay &w : a.workDays)
        out << Format(
            _("  %s: LEX,8h %s dB(A), LCpeak %s, measured %s h, coverage %s: %s%s\n"),
            ShownDate(w.midnight).c_str(), Shown(w.lex8h).c_str(), Shown(w.lcpeakMax).c_str(),
            Number(w.hours, 1, messages::DecimalPoint()).c_str(), Percent(w.coverage).c_str(),
            w.upper   ? _("upper action value reached")
            : w.lower ? _("lower action value reached")
                      : _("below the action values"),
            Low(w.coverage));
}

} // namespace report
