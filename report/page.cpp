#include "page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>
#include <sstream>

#include "audio_length.h"
#include "calendar.h"
#include "devices.h"
#include "messages.h"

namespace report {

namespace {

using messages::Format;

// The plot's frame in SVG units.
constexpr double kWidth = 1000, kHeight = 345;
constexpr double kLeft = kPlotLeft, kRight = kPlotRight, kTop = 26, kBottom = 290;
constexpr const char *kCurveColour = "#1d4f91";
constexpr const char *kBandColour = "#9fb9dc";
constexpr const char *kThresholdColour = "#c0161d";

std::string Escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A relative file path as a URL path: everything but the unreserved
// characters and '/' percent-encoded.
std::string UrlPath(const std::string &path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/')
            out += char(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s == "-0.0")
        s = "0.0";
    std::replace(s.begin(), s.end(), '.', messages::DecimalPoint());
    return s;
}

std::string Or(const std::optional<double> &value, const char *none = "–") {
    return value ? DecibelText(*value) : none;
}

std::string DurationText(int64_t ms) {
    int64_t s = (ms + 500) / 1000;
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(s / 3600),
                      (long long)(s / 60 % 60), (long long)(s % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
    return text;
}

// Whether the local clock shows t's time twice (the hour daylight saving time ends).
bool ClockRepeats(int64_t t) {
    constexpr int64_t kHour = 3'600'000;
    std::string clock = ClockText(t);
    return ClockText(t - kHour) == clock || ClockText(t + kHour) == clock;
}

// "14:00–15:00"; a time the clock shows twice with its offset, "02:00 (+02:00)".
std::string HourText(Span hour) {
    auto at = [](int64_t t, bool end) {
        std::string text = ClockText(t);
        if (end && text == "00:00")
            text = "24:00";
        if (ClockRepeats(t))
            text += " (" + OffsetText(t) + ")";
        return text;
    };
    return at(hour.from, false) + "–" + at(hour.to, true);
}

std::string RecordingNumber(const Recording &r) {
    static const std::regex numbered(R"((?:^|/)Laerm-(\d+)\.wav$)");
    std::smatch m;
    if (std::regex_search(r.file, m, numbered))
        return m[1];
    return std::to_string(r.id);
}

std::string Given(const std::string &text, const char *key) {
    if (!text.empty())
        return Escape(text);
    return "<span class=\"missing\">" +
           Format(_("not given (setting %s)"),
                  ("<code>[report] " + std::string(key) + "</code>").c_str()) +
           "</span>";
}

struct Scale {
    Span period;
    double low, high;
    double X(int64_t t) const { return PlotX(period, t); }
    double Y(double level) const {
        level = std::clamp(level, low, high);
        return kBottom - (kBottom - kTop) * (level - low) / (high - low);
    }
};

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

Scale ScaleFor(const Digest &digest, Span period, const std::vector<ThresholdChange> &thresholds) {
    double lo = 1e9, hi = -1e9;
    if (digest.lowest) {
        lo = *digest.lowest;
        hi = *digest.highest;
    }
    for (const auto &c : thresholds)
        hi = std::max(hi, c.value);
    if (lo > hi)
        lo = hi = ThresholdAt(thresholds, period.from);
    double low = std::min(30.0, std::floor((lo - 5) / 10) * 10);
    double high = std::max(90.0, std::ceil((hi + 5) / 10) * 10);
    return {period, low, high};
}

// Tick marks on the time axis at round local times, at most about twelve.
struct Tick {
    int64_t t;
    std::string label, date;
};

std::vector<Tick> TimeTicks(Span period) {
    static const int steps[] = {5, 10, 15, 30, 60, 120, 180, 360, 720, 1440, 2880, 10080};
    int64_t minutes = (period.to - period.from) / 60000;
    int step = steps[std::size(steps) - 1];
    for (int s : steps)
        if (minutes / s <= 12) {
            step = s;
            break;
        }
    std::vector<Tick> ticks;
    int dayIndex = 0;
    for (Span hour : HoursOf(period)) {
        std::time_t seconds = hour.from / 1000;
        std::tm tm{};
        localtime_r(&seconds, &tm);
        if (tm.tm_min != 0 || tm.tm_sec != 0)
            continue; // the period's cut first hour
        if (step < 60) {
            for (int m = 0; m < 60; m += step) {
                int64_t t = hour.from + m * 60000LL;
                if (t < period.to)
                    ticks.push_back({t, ClockText(t), ""});
            }
        } else if (step < 1440) {
            if (tm.tm_hour % (step / 60) == 0)
                ticks.push_back({hour.from, ClockText(hour.from), ""});
        } else if (tm.tm_hour == 0 && dayIndex++ % (step / 1440) == 0) {
            ticks.push_back({hour.from, "", ShownDayMonth(hour.from)});
        }
    }
    for (auto &tick : ticks)
        if (tick.label == "00:00")
            tick.date = ShownDayMonth(tick.t);
    return ticks;
}

void WriteAxes(std::ostream &out, const Scale &scale) {
    out << "<g class=\"axes\">";
    for (double level = scale.low; level <= scale.high + 1e-9; level += 10) {
        double y = scale.Y(level);
        out << "<line x1=\"" << kLeft << "\" x2=\"" << kRight << "\" y1=\"" << Num(y) << "\" y2=\""
            << Num(y) << "\" class=\"grid\"/>"
            << "<text x=\"" << kLeft - 6 << "\" y=\"" << Num(y + 4) << "\" text-anchor=\"end\">"
            << int(level) << "</text>";
    }
    out << "<text x=\"12\" y=\"" << Num((kTop + kBottom) / 2) << "\" transform=\"rotate(-90 12 "
        << Num((kTop + kBottom) / 2) << ")\" text-anchor=\"middle\">dB(A)</text>";
    for (const auto &tick : TimeTicks(scale.period)) {
        double x = scale.X(tick.t);
        out << "<line x1=\"" << Num(x) << "\" x2=\"" << Num(x) << "\" y1=\"" << kTop << "\" y2=\""
            << kBottom + 4 << "\" class=\"grid\"/>";
        if (!tick.label.empty())
            out << "<text x=\"" << Num(x) << "\" y=\"" << kBottom + 17
                << "\" text-anchor=\"middle\">" << tick.label << "</text>";
        if (!tick.date.empty())
            out << "<text x=\"" << Num(x) << "\" y=\"" << kBottom + (tick.label.empty() ? 17 : 30)
                << "\" text-anchor=\"middle\" class=\"date\">" << tick.date << "</text>";
    }
    out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft
        << "\" height=\"" << kBottom - kTop << "\" class=\"frame\"/></g>\n";
}

// A gap at least a plot column wide is hatched over its time. Shorter ones
// are summed per column (the digest does, as they are found) and drawn as
// one thin mark as wide as the share of the column they miss, or not at all
// below a hundredth of it: the hatched area stays proportional to the time
// missing however many dropouts there are.
void WriteGaps(std::ostream &out, const Digest &digest, const Scale &scale) {
    const double unit = (kRight - kLeft) / kPlotColumns;
    for (const auto &gap : digest.wideGaps) {
        double x = scale.X(gap.from), w = scale.X(gap.to) - x;
        bool silent = gap.kind == Gap::Kind::NoAnswer;
        out << "<rect class=\"gap " << (silent ? "no-answer" : "not-running") << "\" x=\"" << Num(x)
            << "\" y=\"" << kTop << "\" width=\"" << Num(w) << "\" height=\"" << kBottom - kTop
            << "\" fill=\"url(#" << (silent ? "hatch-silent" : "hatch-off") << ")\"><title>"
            << (silent ? _("meter without answer") : _("no readings")) << ": "
            << ShownDateClock(gap.from) << " – " << ShownDateClock(gap.to) << "</title></rect>\n";
    }
    const double columnMs = double(scale.period.to - scale.period.from) / kPlotColumns;
    for (int silent = 0; silent < 2; ++silent)
        for (int column = 0; column < kPlotColumns; ++column) {
            const Digest::ShortGaps &s = digest.shortGaps[silent][size_t(column)];
            double w = unit * std::min(1.0, double(s.missing) / columnMs);
            if (w < unit / 100)
                continue;
            char width[32];
            std::snprintf(width, sizeof width, "%.3f", w);
            out << "<rect class=\"gap thin " << (silent ? "no-answer" : "not-running") << "\" x=\""
                << Num(kLeft + column * unit) << "\" y=\"" << kTop << "\" width=\"" << width
                << "\" height=\"" << kBottom - kTop << "\" fill=\""
                << (silent ? "#9a7cc4" : "#9a9a9a") << "\"><title>"
                << (silent ? _("meter without answer") : _("no readings")) << ": "
                << Format(_("%d short gaps, %s s in all"), s.count,
                          Fixed(s.missing / 1000.0, 1).c_str())
                << "</title></rect>\n";
        }
}

void WriteRecordingSpans(std::ostream &out, const std::vector<Recording> &recordings,
                         const Scale &scale) {
    double lastLabel = -1e9;
    for (const auto &r : recordings) {
        double x = std::max(kLeft, scale.X(r.started));
        double x2 = std::min(kRight, scale.X(r.ended));
        double w = std::max(0.8, x2 - x);
        std::string number = RecordingNumber(r);
        out << "<g class=\"recording" << (w < 3 ? " thin" : "") << "\" data-number=\"" << number
            << "\"><rect x=\"" << Num(x) << "\" y=\"" << kTop << "\" width=\"" << Num(w)
            << "\" height=\"" << kBottom - kTop << "\"/><title>"
            << Format(_("Recording %s: %s – %s"), number.c_str(), SecondsText(r.started).c_str(),
                      SecondsText(r.ended).c_str())
            << "</title>";
        // Numbers that would overlap stay in the table only.
        if (x + w / 2 - lastLabel >= 8.0 * number.size() + 6) {
            out << "<text x=\"" << Num(x + w / 2) << "\" y=\"" << kTop - 6
                << "\" text-anchor=\"middle\">" << number << "</text>";
            lastLabel = x + w / 2;
        }
        out << "</g>\n";
    }
}

void WriteThreshold(std::ostream &out, const std::vector<ThresholdChange> &changes,
                    const Scale &scale) {
    Span p = scale.period;
    std::ostringstream d;
    double level = ThresholdAt(changes, p.from);
    d << "M" << Num(kLeft) << " " << Num(scale.Y(level));
    for (const auto &c : changes) {
        if (c.t <= p.from || c.t >= p.to || c.value == level)
            continue;
        double x = scale.X(c.t);
        d << " H" << Num(x) << " V" << Num(scale.Y(c.value));
        level = c.value;
    }
    d << " H" << Num(kRight);
    out << "<path class=\"threshold\" d=\"" << d.str() << "\" stroke=\"" << kThresholdColour
        << "\"/>\n";
}

// Up to two points per column and so many columns: the readings themselves,
// broken where an answer is missing or readings are further apart than a gap.
void WritePoints(std::ostream &out, const std::vector<Reading> &readings, const Scale &scale) {
    std::ostringstream d;
    bool open = false;
    int64_t last = 0;
    for (const auto &r : readings) {
        if (!r.answered) {
            open = false;
            continue;
        }
        d << (open && r.t - last <= kGapMs ? " L" : " M") << Num(scale.X(r.t)) << " "
          << Num(scale.Y(r.level));
        open = true;
        last = r.t;
    }
    out << "<path class=\"curve\" d=\"" << d.str() << "\" fill=\"none\" stroke=\"" << kCurveColour
        << "\"/>\n";
}

// Many readings per column: each column's lowest and highest as a band, so
// no peak is lost, and their energy mean as a line inside it; a column
// without an answer breaks both.
void WriteEnvelope(std::ostream &out, const std::vector<Column> &columns, const Scale &scale) {
    std::ostringstream band, mean;
    double columnWidth = (kRight - kLeft) / kPlotColumns;
    auto x = [&](const Column &c) { return Num(kLeft + (c.index + 0.5) * columnWidth); };
    for (size_t begin = 0; begin < columns.size();) {
        size_t end = begin + 1;
        while (end < columns.size() && columns[end].index == columns[end - 1].index + 1)
            ++end;
        band << "M" << x(columns[begin]) << " " << Num(scale.Y(columns[begin].high));
        mean << "M" << x(columns[begin]) << " " << Num(scale.Y(columns[begin].laeq));
        for (size_t i = begin + 1; i < end; ++i) {
            band << "L" << x(columns[i]) << " " << Num(scale.Y(columns[i].high));
            mean << "L" << x(columns[i]) << " " << Num(scale.Y(columns[i].laeq));
        }
        for (size_t i = end; i-- > begin;)
            band << "L" << x(columns[i]) << " " << Num(scale.Y(columns[i].low));
        band << "Z";
        begin = end;
    }
    out << "<path class=\"envelope\" d=\"" << band.str() << "\" fill=\"" << kBandColour
        << "\" stroke=\"" << kBandColour << "\"/>\n<path class=\"curve mean\" d=\"" << mean.str()
        << "\" fill=\"none\" stroke=\"" << kCurveColour << "\"/>\n";
}

void WriteNoteMarks(std::ostream &out, const std::vector<Note> &notes, const Scale &scale) {
    int number = 0;
    double lastLabel = -1e9;
    for (const auto &n : notes) {
        double x = scale.X(n.t);
        std::string label = std::to_string(++number);
        label.insert(0, 1, 'N'); // not "N" + ...: GCC 12 warns falsely about that at -O2
        out << "<g class=\"note\"><line x1=\"" << Num(x) << "\" x2=\"" << Num(x) << "\" y1=\""
            << kTop << "\" y2=\"" << kBottom << "\"/><path d=\"M" << Num(x) << " " << kBottom
            << " l-5 9 h10 z\"/>";
        // Labels that would overlap stay in the notes' table only.
        if (x - lastLabel >= 8.0 * label.size() + 6) {
            out << "<text x=\"" << Num(x) << "\" y=\"" << kBottom + 48
                << "\" text-anchor=\"middle\">" << label << "</text>";
            lastLabel = x;
        }
        out << "<title>" << label << " " << SecondsText(n.t) << " " << Escape(n.text)
            << "</title></g>\n";
    }
}

// Returns whether the curve is an envelope.
bool WritePlot(std::ostream &out, const Record &record, Span period,
               const std::vector<ThresholdChange> &thresholds) {
    const Digest &digest = record.digest;
    Scale scale = ScaleFor(digest, period, thresholds);
    out << "<svg class=\"plot\" viewBox=\"0 0 " << kWidth << " " << kHeight
        << "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\""
        << _("Level over time") << "\">\n"
        << "<defs><pattern id=\"hatch-off\" width=\"6\" height=\"6\" "
           "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><rect width=\"6\" "
           "height=\"6\" fill=\"#eeeeee\"/><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" "
           "stroke=\"#9a9a9a\" stroke-width=\"2\"/></pattern>"
        << "<pattern id=\"hatch-silent\" width=\"6\" height=\"6\" "
           "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(-45)\"><rect width=\"6\" "
           "height=\"6\" fill=\"#f1ebf8\"/><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" "
           "stroke=\"#9a7cc4\" stroke-width=\"2\"/></pattern></defs>\n";
    WriteAxes(out, scale);
    WriteGaps(out, digest, scale);
    WriteRecordingSpans(out, record.recordings, scale);
    const bool envelope = digest.envelope;
    if (envelope)
        WriteEnvelope(out, digest.columns, scale);
    else
        WritePoints(out, digest.points, scale);
    WriteThreshold(out, thresholds, scale);
    WriteNoteMarks(out, record.notes, scale);
    out << "</svg>\n";
    return envelope;
}

const char *kStyle = R"(
@page { size: A4; margin: 14mm 12mm 16mm 12mm; }
* { box-sizing: border-box; }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 10pt;
  color: #111; margin: 0 auto; max-width: 190mm; padding: 8mm 0; line-height: 1.35; }
h1 { font-size: 18pt; margin: 0 0 2mm 0; }
h2 { font-size: 12pt; margin: 0 0 2mm 0; border-bottom: 1.5px solid #555; padding-bottom: 1mm;
  color: #14365f; }
section { margin: 0 0 6mm 0; break-inside: avoid; page-break-inside: avoid; }
section.long { break-inside: auto; page-break-inside: auto; }
table { border-collapse: collapse; width: 100%; font-size: 9pt; }
th, td { padding: 1.2mm 1.6mm; border-bottom: 0.5px solid #bbb; text-align: left;
  vertical-align: top; }
th { background: #e8eef6; font-weight: bold; }
thead { display: table-header-group; }
tr { break-inside: avoid; page-break-inside: avoid; }
td.n, th.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.facts th { width: 32%; background: none; }
table.facts td, table.facts th { border: none; padding: 0.8mm 1.6mm 0.8mm 0; }
.missing { color: #777; font-style: italic; }
.hash { font-family: "DejaVu Sans Mono", monospace; font-size: 7.5pt; word-break: break-all;
  color: #333; }
tr.hash-row td { border-bottom: 0.5px solid #bbb; padding-top: 0; }
tr.main-row td { border-bottom: none; }
.summary { display: grid; grid-template-columns: repeat(4, 1fr); gap: 3mm; margin: 3mm 0 0 0; }
.summary div { border: 0.5px solid #bbb; padding: 2mm; }
.summary b { display: block; font-size: 13pt; }
svg.plot { width: 100%; height: auto; display: block; }
svg.plot text { font-size: 13px; fill: #222; }
svg.plot .grid { stroke: #d5d5d5; stroke-width: 0.6; }
svg.plot .frame { fill: none; stroke: #555; stroke-width: 0.8; }
svg.plot .recording rect { fill: #f0a030; fill-opacity: 0.3; stroke: #e8a040;
  stroke-width: 0.4; }
svg.plot .recording.thin rect { stroke: none; fill-opacity: 0.45; }
svg.plot .recording text { font-weight: bold; fill: #a35f00; }
svg.plot .curve { stroke-width: 1.8; stroke-linejoin: round; }
svg.plot .envelope { stroke-width: 0.8; stroke-linejoin: round; }
svg.plot .threshold { fill: none; stroke-width: 1.6; stroke-dasharray: 7 4; }
svg.plot .note line { stroke: #2b7a2b; stroke-width: 0.9; stroke-dasharray: 2 2; }
svg.plot .note path { fill: #2b7a2b; }
svg.plot .note text { fill: #2b7a2b; font-weight: bold; }
.legend { font-size: 8.5pt; color: #333; margin-top: 1mm; }
.legend span { display: inline-block; margin-right: 4mm; }
.swatch { display: inline-block; width: 9mm; height: 3mm; vertical-align: middle;
  margin-right: 1mm; border: 0.5px solid #999; }
audio { height: 28px; width: 150px; }
p { margin: 0 0 2mm 0; }
td.exceeded { color: #a30000; font-weight: bold; }
td.warn { color: #8a5a00; font-weight: bold; }
td.low-coverage { color: #8a5a00; }
p.verdict { font-weight: bold; }
footer { font-size: 8pt; color: #555; border-top: 0.5px solid #bbb; padding-top: 2mm; }
@media print {
  body { padding: 0; max-width: none; }
  audio { display: none; }
  .print-only { display: inline; }
}
@media screen { .print-only { display: none; } }
)";

void WriteHead(std::ostream &out, const PageOptions &o) {
    out << "<!DOCTYPE html>\n<html lang=\"" << messages::Language()
        << "\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>" << _("Noise report") << " " << ShownDate(o.period.from) << " – "
        << ShownDate(o.period.to - 1) << "</title>\n<style>" << kStyle << "</style>\n</head>\n";
}

void WriteFacts(std::ostream &out, const Record &record, const PageOptions &o,
                const Figures &whole) {
    Span p = o.period;
    out << "<header><h1>" << _("Noise report")
        << "</h1>\n<section class=\"facts\"><table class=\"facts\">"
        << "<tr><th>" << _("Period") << "</th><td id=\"period\">"
        << Format(_("%s to %s (local time, UTC%s)"), ShownDateClock(p.from).c_str(),
                  ShownDateClock(p.to).c_str(), OffsetText(p.from).c_str())
        << "</td></tr>"
        << "<tr><th>" << _("Location") << "</th><td>" << Given(o.site.location, "location")
        << "</td></tr>"
        << "<tr><th>" << _("Meter") << "</th><td>" << Given(o.site.instrument, "instrument")
        << "</td></tr>"
        << "<tr><th>" << _("Calibration") << "</th><td>" << Given(o.site.calibration, "calibration")
        << "</td></tr>"
        << "<tr><th>" << _("Source") << "</th><td>"
        << Format(_("%s, made on %s with Schallwarte"), Escape(o.database).c_str(),
                  ShownDateClock(o.made).c_str())
        << "</td></tr></table>\n";
    out << "<div class=\"summary\">"
        << "<div>" << _("LAeq in the period") << "<b id=\"total-laeq\">" << Or(whole.laeq)
        << " dB(A)</b></div>"
        << "<div>" << _("highest reading") << "<b>" << Or(whole.lmax) << " dB(A)</b></div>"
        << "<div>" << _("Recordings") << "<b>" << record.recordings.size() << "</b></div>"
        << "<div>" << _("Share measured") << "<b>" << Fixed(whole.share * 100, 1) << " %</b></div>"
        << "</div></section></header>\n";
}

void WriteLegend(std::ostream &out, bool envelope) {
    out << "<div class=\"legend\">";
    if (envelope)
        out << "<span><i class=\"swatch\" style=\"background:" << kBandColour << "\"></i>"
            << _("lowest to highest reading per pixel")
            << "</span><span><i class=\"swatch\" style=\"background:" << kCurveColour
            << ";height:1mm\"></i>" << _("LAeq per pixel") << "</span>";
    else
        out << "<span><i class=\"swatch\" style=\"background:" << kCurveColour
            << ";height:1mm\"></i>" << _("level, every reading") << "</span>";
    out << "<span><i class=\"swatch\" style=\"border:none;border-top:2px dashed "
        << kThresholdColour << ";height:0\"></i>" << _("threshold") << "</span>"
        << "<span><i class=\"swatch\" style=\"background:rgba(240,160,48,.35)\"></i>"
        << _("recording (number above)") << "</span>"
        << "<span><i class=\"swatch\" style=\"background:repeating-linear-gradient(45deg,#9a9a9a "
           "0 2px,#eee 2px 5px)\"></i>"
        << _("no readings (program not running)") << "</span>"
        << "<span><i class=\"swatch\" style=\"background:repeating-linear-gradient(-45deg,#9a7cc4 "
           "0 2px,#f1ebf8 2px 5px)\"></i>"
        << _("meter without answer") << "</span>"
        << "<span style=\"color:#2b7a2b\">▲ N1 " << _("note") << "</span></div>\n";
}

void WriteHours(std::ostream &out, const std::vector<Span> &hours,
                const std::vector<Figures> &figures, const std::vector<HourPeaks> &peaks) {
    // The table may break between rows; its head repeats on each page.
    const bool peaked = peaks.size() == hours.size();
    out << "<section class=\"long\" id=\"hours\"><h2>" << _("Hourly values")
        << "</h2>\n<table>\n<thead><tr><th>" << _("Date") << "</th><th>" << _("Hour")
        << "</th><th class=\"n\">LAeq</th><th class=\"n\">" << _("highest reading")
        << "</th><th class=\"n\">L10</th><th class=\"n\">L50</th><th class=\"n\">L90</th>"
        << "<th class=\"n\">" << _("Min. above threshold") << "</th><th class=\"n\">"
        << _("Share measured") << "</th>"
        << (peaked ? "<th class=\"n\">LAFmax</th><th class=\"n\">LCpeak</th>" : "")
        << "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < hours.size(); ++i) {
        const Figures &f = figures[i];
        out << "<tr data-hour=\"" << ClockText(hours[i].from) << "\"><td>"
            << ShownDate(hours[i].from) << "</td><td>" << HourText(hours[i])
            << "</td><td class=\"n\">" << Or(f.laeq) << "</td><td class=\"n\">" << Or(f.lmax)
            << "</td><td class=\"n\">" << Or(f.l10) << "</td><td class=\"n\">" << Or(f.l50)
            << "</td><td class=\"n\">" << Or(f.l90) << "</td><td class=\"n\">"
            << Fixed(f.minutesAbove, 1) << "</td><td class=\"n\">" << Fixed(f.share * 100, 1)
            << " %</td>";
        if (peaked)
            out << "<td class=\"n\" data-peak=\"lafmax\">" << Or(peaks[i].lafmax)
                << "</td><td class=\"n\" data-peak=\"lcpeak\">" << Or(peaks[i].lcpeak) << "</td>";
        out << "</tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">" << _("Levels in dB(A)")
        << (peaked ? _(", LCpeak in dB(C)") : "") << _(". “–”: no reading in this hour.")
        << "</p></section>\n";
}

void WriteDaysAndNights(std::ostream &out, const Record &record, const std::vector<Span> &hours,
                        const std::vector<Figures> &figures) {
    out << "<section id=\"nights\"><h2>" << _("Day and night") << "</h2>\n<table>\n<thead><tr><th>"
        << _("Date") << "</th><th class=\"n\">" << _("LAeq day<br>06–22 h")
        << "</th><th class=\"n\">" << _("LAeq night<br>22–06 h") << "</th><th>"
        << _("loudest night hour") << "</th><th class=\"n\">" << _("its LAeq")
        << "</th></tr></thead>\n<tbody>\n";
    const Digest &digest = record.digest;
    for (size_t i = 0; i < digest.dates.size(); ++i) {
        const Date &date = digest.dates[i];
        out << "<tr><td>" << ShownDate(date.midnight) << "</td><td class=\"n\">";
        if (date.day)
            out << Or(digest.dayLaeq[i]);
        else
            out << "<span class=\"missing\">" << _("outside") << "</span>";
        out << "</td>";
        if (!date.night) {
            out << "<td class=\"n\"><span class=\"missing\">" << _("outside")
                << "</span></td><td></td><td></td></tr>\n";
            continue;
        }
        Night night = NightFrom(*date.night, hours, figures, digest.nightLaeq[i]);
        out << "<td class=\"n\">" << Or(night.laeq) << "</td><td>";
        if (night.loudestHour)
            out << ShownDate(night.loudestHour->from) << " " << HourText(*night.loudestHour);
        else
            out << "–";
        out << "</td><td class=\"n\" data-loudest=\"night\">" << Or(night.loudestLaeq)
            << "</td></tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">"
        << _("Day and night only as far as they lie in the period; a date's night begins on it at "
             "22 h.")
        << "</p></section>\n";
}

// ---- the rules' sections ([assessment] mode) ----

std::string CoverageCell(double coverage) {
    bool low = coverage < kEnoughCoverage;
    return std::string("<td class=\"n") + (low ? " low-coverage" : "") + "\">" +
           Fixed(coverage * 100, 1) + " %" + (low ? " *" : "") + "</td>";
}

std::string VerdictCell(bool exceeded, const char *yes = nullptr, const char *no = nullptr) {
    if (!yes)
        yes = _("exceeded");
    if (!no)
        no = _("kept");
    return std::string("<td class=\"") + (exceeded ? "exceeded" : "kept") + "\">" +
           (exceeded ? yes : no) + "</td>";
}

const char *LowCoverageNote() {
    // xgettext:no-c-format
    return _("* measured less than 90 % of the time: the value holds for the measured time only; "
             "missing time does not count as quiet.");
}

void WriteTaLaerm(std::ostream &out, const Assessment &a) {
    const AreaRule &rule = RuleOf(a.area);
    size_t days = 0, daysOver = 0, nights = 0, nightsOver = 0;
    for (const TaDay &d : a.taLaerm) {
        if (d.day && d.day->laeq) {
            ++days;
            daysOver += d.day->exceeds;
        }
        if (d.night && d.night->laeq) {
            ++nights;
            nightsOver += d.night->exceeds;
        }
    }
    out << "<section class=\"long rule\" id=\"ta-laerm\"><h2>" << _("Assessment by TA Lärm")
        << "</h2>\n<p>"
        << Format(_("Area: %s (%s). Immission guide values by day (06–22 h) %s dB(A), at night "
                    "(loudest full hour 22–06 h) %s dB(A); single short peaks up to %s and %s "
                    "dB(A)."),
                  ShownName(rule),
                  ("<code>[assessment] area = " + std::string(rule.name) + "</code>").c_str(),
                  DecibelText(rule.day).c_str(), DecibelText(rule.night).c_str(),
                  DecibelText(rule.day + rule.peakDay).c_str(),
                  DecibelText(rule.night + rule.peakNight).c_str())
        << "</p>\n<p class=\"verdict\">"
        << Format(_("The rating level was above the guide value, or a peak above its limit, on "
                    "%zu of %zu days and in %zu of %zu nights. "),
                  daysOver, days, nightsOver, nights)
        << (daysOver + nightsOver ? _("There the noise is too loud for this area by TA Lärm.")
                                  : _("By TA Lärm the noise is permissible in this area."))
        << "</p>\n<table>\n<thead><tr><th>" << _("Date") << "</th><th>" << _("Time")
        << "</th><th class=\"n\">LAeq</th><th class=\"n\">KI</th><th class=\"n\">KT</th>"
           "<th class=\"n\">KR</th><th class=\"n\">Lr</th><th class=\"n\">"
        << _("Guide value") << "</th><th class=\"n\">" << _("highest level")
        << "</th><th class=\"n\">" << _("Coverage") << "</th><th>" << _("Result")
        << "</th></tr></thead>\n<tbody>\n";
    for (const TaDay &d : a.taLaerm) {
        std::string date = ShownDate(d.midnight) + (d.sundayOrHoliday ? _(" (Sun/holiday)") : "");
        if (d.day && d.day->laeq) {
            const RatedPeriod &p = *d.day;
            out << "<tr data-rated=\"day\"><td>" << date << "</td><td>" << _("Day 06–22")
                << "</td><td class=\"n\">" << Or(p.laeq) << "</td><td class=\"n\">" << Or(p.ki)
                << "</td><td class=\"n\">" << Or(p.kt) << "</td><td class=\"n\">" << Or(p.kr)
                << "</td><td class=\"n\"><b>" << Or(p.lr) << "</b></td><td class=\"n\">"
                << DecibelText(rule.day) << "</td><td class=\"n\">" << Or(p.peakMax) << "</td>"
                << CoverageCell(p.coverage) << VerdictCell(p.exceeds) << "</tr>\n";
        }
        if (d.night && d.night->laeq) {
            const RatedPeriod &p = *d.night;
            out << "<tr data-rated=\"night\"><td>" << date << "</td><td>" << _("Night, ")
                << ShownDayMonth(p.span.from) << " " << HourText(p.span) << "</td><td class=\"n\">"
                << Or(p.laeq) << "</td><td class=\"n\">" << Or(p.ki) << "</td><td class=\"n\">"
                << Or(p.kt) << "</td><td class=\"n\">–</td><td class=\"n\"><b>" << Or(p.lr)
                << "</b></td><td class=\"n\">" << DecibelText(rule.night) << "</td><td class=\"n\">"
                << Or(p.peakMax) << "</td>" << CoverageCell(p.coverage) << VerdictCell(p.exceeds)
                << "</tr>\n";
        }
    }
    out << "</tbody></table>\n<p class=\"legend\">"
        << Format(_("Lr = 10·lg(1/T · Σ T<sub>j</sub>·10<sup>0.1·(LAeq,j + KI,j + KT,j + "
                    "KR,j)</sup>) over the measured hours j. KI = LAFTeq − LAeq from the maxima "
                    "per 5 s (%s); KR: 6 dB in the hours of heightened sensitivity (working days "
                    "06–07 and 20–22 h, Sundays and holidays also 07–09 and 13–15 h), only in the "
                    "areas WA, WR and spa area; holidays: the national ones. KT (tonality and "
                    "information content): %s dB (%s) in every hour into which a recording falls "
                    "that is marked as Maschine or Bass (tonal) or as Musik or Stimmen "
                    "(informational) ("),
                  a.maximaFromSeconds ? _("LAFmax of the one-second values")
                                      : _("from the readings"),
                  DecibelText(a.toneSurcharge).c_str(), "<code>[assessment] tone_surcharge</code>")
        << Format(messages::TrN("%d hour", "%d hours", a.taggedHours), a.taggedHours)
        << _("), otherwise 0. Lr is compared rounded to whole dB. The night's coverage is that of "
             "the whole night. ")
        << LowCoverageNote() << "</p></section>\n";
}

void WriteVenue(std::ostream &out, const Assessment &a) {
    size_t over = 0;
    for (const VenueBlock &b : a.halfHours)
        over += b.exceeded;
    size_t twoOver = 0;
    for (const VenueBlock &b : a.twoHours)
        twoOver += b.exceeded;
    out << "<section class=\"long rule\" id=\"din15905\"><h2>" << _("Event by DIN 15905-5")
        << "</h2>\n<p>"
        << Format(_("Limits: LAeq of every half hour %s dB(A), LCpeak %s dB(C). Correction from "
                    "the measuring point to the loudest audience spot: %s dB (%s), included in "
                    "all values."),
                  DecibelText(kVenueLaeqLimit).c_str(), DecibelText(kVenuePeakLimit).c_str(),
                  DecibelText(a.venueCorrection).c_str(),
                  "<code>[assessment] venue_correction</code>")
        << "</p>\n<p class=\"verdict\">"
        << Format(_("In %zu of %zu half hours it was too loud"), over, a.halfHours.size())
        << (over ? _(": there the audience's hearing was strained beyond the permissible level.")
                 : _("; the audience was strained within the permissible level."))
        << Format(_(" Mean over up to two hours: %zu of %zu sections above %s dB(A)."), twoOver,
                  a.twoHours.size(), DecibelText(kVenueLaeqLimit).c_str())
        << "</p>\n<table>\n<thead><tr><th>" << _("half hour")
        << "</th><th class=\"n\">LAeq</th><th class=\"n\">LCpeak</th><th class=\"n\">"
        << _("Coverage") << "</th><th>" << _("Result") << "</th></tr></thead>\n<tbody>\n";
    for (const VenueBlock &b : a.halfHours)
        out << "<tr data-block=\"half-hour\"><td>" << ShownDate(b.span.from) << " "
            << HourText(b.span) << "</td><td class=\"n\">" << DecibelText(b.laeq)
            << "</td><td class=\"n\">" << Or(b.lcpeak, _("not measured")) << "</td>"
            << CoverageCell(b.coverage) << VerdictCell(b.exceeded) << "</tr>\n";
    out << "</tbody></table>\n<table>\n<thead><tr><th>" << _("up to two hours")
        << "</th><th class=\"n\">LAeq</th><th class=\"n\">" << _("Coverage") << "</th><th>"
        << _("Result") << "</th></tr></thead>\n<tbody>\n";
    for (const VenueBlock &b : a.twoHours)
        out << "<tr data-block=\"two-hour\"><td>" << ShownDate(b.span.from) << " "
            << HourText(b.span) << "</td><td class=\"n\">" << DecibelText(b.laeq) << "</td>"
            << CoverageCell(b.coverage) << VerdictCell(b.exceeded) << "</tr>\n";
    out << "</tbody></table>\n<p class=\"legend\">"
        << _("LAeq over the measured time of every clock half hour; the two-hour value is the "
             "energy mean of consecutive half hours, four at most. LCpeak with the microphone "
             "only. ")
        << LowCoverageNote() << "</p></section>\n";
}

void WriteWhoNights(std::ostream &out, const Assessment &a) {
    size_t nights = 0, over = 0;
    for (const WhoNight &n : a.nights)
        if (n.lnight) {
            ++nights;
            over += *n.lnight > kWhoNightGuide;
        }
    out << "<section class=\"long rule\" id=\"who-night\"><h2>"
        << _("Night rest by the WHO night noise guidelines") << "</h2>\n<p class=\"verdict\">"
        << Format(_("In %zu of %zu nights Lnight was above %s dB, the value from which the WHO "
                    "expects effects on the health of sleepers (interim target %s dB)."),
                  over, nights, DecibelText(kWhoNightGuide).c_str(),
                  DecibelText(kWhoNightInterim).c_str())
        << "</p>\n<table>\n<thead><tr><th>" << _("Night from")
        << "</th><th class=\"n\">Lnight 23–07</th><th class=\"n\">NAT45</th>"
           "<th class=\"n\">LAmax</th><th class=\"n\">"
        << _("Coverage") << "</th><th>" << _("Result") << "</th></tr></thead>\n<tbody>\n";
    for (const WhoNight &n : a.nights) {
        if (!n.lnight)
            continue;
        out << "<tr data-night=\"" << IsoDate(n.midnight) << "\"><td>" << ShownDate(n.midnight)
            << "</td><td class=\"n\">" << Or(n.lnight) << "</td><td class=\"n\">" << n.nat45
            << "</td><td class=\"n\">" << Or(n.lamaxMax) << "</td>" << CoverageCell(n.coverage)
            << VerdictCell(*n.lnight > kWhoNightGuide, _("above the guideline"), _("kept"))
            << "</tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">"
        << _("Lnight: LAeq from 23 to 7 h. NAT45: events from 45 dB; readings less than 3 s apart "
             "count as one. ")
        << LowCoverageNote() << "</p></section>\n";
}

void WriteWorkplace(std::ostream &out, const Assessment &a) {
    size_t lower = 0, upper = 0;
    for (const WorkDay &w : a.workDays) {
        lower += w.lower && !w.upper;
        upper += w.upper;
    }
    out << "<section class=\"long rule\" id=\"workplace\"><h2>" << _("Noise at the workplace")
        << "</h2>\n<p class=\"verdict\">"
        << Format(_("On %zu of %zu days the upper action value (%s dB(A) or %s dB(C)) was "
                    "reached, on %zu more the lower one (%s dB(A) or %s dB(C)): from the lower one "
                    "on, hearing protection must be at hand, from the upper one on, worn."),
                  upper, a.workDays.size(), DecibelText(kUpperAction).c_str(),
                  DecibelText(kUpperPeakAction).c_str(), lower, DecibelText(kLowerAction).c_str(),
                  DecibelText(kLowerPeakAction).c_str())
        << "</p>\n<table>\n<thead><tr><th>" << _("Date")
        << "</th><th class=\"n\">LEX,8h</th><th class=\"n\">LCpeak</th><th class=\"n\">"
        << _("measured") << "</th><th class=\"n\">" << _("Coverage") << "</th><th>"
        << _("Action value") << "</th></tr></thead>\n<tbody>\n";
    for (const WorkDay &w : a.workDays)
        out << "<tr data-workday=\"" << IsoDate(w.midnight) << "\"><td>" << ShownDate(w.midnight)
            << "</td><td class=\"n\">" << DecibelText(w.lex8h) << "</td><td class=\"n\">"
            << Or(w.lcpeakMax, _("not measured")) << "</td><td class=\"n\">" << Fixed(w.hours, 1)
            << " h</td>" << CoverageCell(w.coverage) << "<td class=\""
            << (w.upper   ? "exceeded"
                : w.lower ? "warn"
                          : "kept")
            << "\">"
            << (w.upper   ? _("upper reached")
                : w.lower ? _("lower reached")
                          : _("none"))
            << "</td></tr>\n";
    out << "</tbody></table>\n<p class=\"legend\">"
        << _("LEX,8h = 10·lg(1/8 h · Σ 10<sup>0.1·L</sup>·Δt) over the readings of the calendar "
             "day, Δt = 0.5 s. Coverage: measured time from the first to the last reading of the "
             "day. ")
        << LowCoverageNote() << "</p></section>\n";
}

void WriteRules(std::ostream &out, const Record &record, const PageOptions &o) {
    const Modes &modes = o.assessment.modes;
    if (!modes.neighbourhood && !modes.venue && !modes.night && !modes.workplace)
        return;
    Assessment a = record.digest.assessment.Assess(o.assessment.area, o.assessment.venueCorrection,
                                                   record.tagged, o.assessment.toneSurcharge);
    if (modes.neighbourhood)
        WriteTaLaerm(out, a);
    if (modes.venue)
        WriteVenue(out, a);
    if (modes.night)
        WriteWhoNights(out, a);
    if (modes.workplace)
        WriteWorkplace(out, a);
}

void WriteRecordings(std::ostream &out, const std::vector<Recording> &recordings,
                     const std::string &path) {
    // A short table stays on one page; a long one may break between rows.
    out << "<section" << (recordings.size() > 8 ? " class=\"long\"" : "")
        << " id=\"recordings\"><h2>" << _("Recordings") << "</h2>\n";
    if (recordings.empty()) {
        out << "<p>" << _("Nothing was recorded in the period.") << "</p></section>\n";
        return;
    }
    out << "<table>\n<thead><tr><th>" << _("No.") << "</th><th>" << _("Start") << "</th><th>"
        << _("End") << "</th><th class=\"n\">" << _("Duration") << "</th><th>" << _("Trigger")
        << "</th><th class=\"n\">LAmax</th><th class=\"n\">LAeq</th><th>" << _("Listen")
        << "</th></tr></thead>\n<tbody>\n";
    for (const auto &r : recordings) {
        bool relative = !r.file.empty() && r.file[0] != '/';
        std::string src = relative && !path.empty() ? path + "/" + r.file : r.file;
        std::string duration = DurationText(r.ended - r.started);
        if (r.pausedMs > 0)
            duration += Format(_(" (paused %s)"), DurationText(r.pausedMs).c_str());
        if (r.audioMs >= 0 && store::EndedEarly(r.audioMs, r.ended - r.started - r.pausedMs))
            duration += Format(_(" (file ends after %s)"), DurationText(r.audioMs).c_str());
        out << "<tr class=\"main-row\"><td><b>" << RecordingNumber(r) << "</b></td><td>"
            << ShownDate(r.started) << " " << SecondsText(r.started) << "</td><td>"
            << SecondsText(r.ended) << "</td><td class=\"n\">" << duration << "</td><td>"
            << (r.manual ? _("by hand") : _("automatic")) << "</td><td class=\"n\">"
            << DecibelText(r.lmax) << "</td><td class=\"n\">" << DecibelText(r.laeq) << "</td><td>";
        // Speech is not kept (withheld) or shown as such (flagged).
        if (r.withheld)
            out << "<span class=\"speech\">" << _("sound withheld (speech)") << "</span>";
        else
            out << "<audio controls preload=\"none\" src=\"" << Escape(UrlPath(src))
                << "\"></audio><span class=\"print-only\">" << Escape(r.file) << "</span>"
                << (r.speech ? std::string("<br><span class=\"speech\">") + _("speech detected") +
                                   "</span>"
                             : std::string());
        out << "</td></tr>\n<tr class=\"hash-row\"><td></td><td colspan=\"7\">"
            << "<span class=\"hash\">" << Escape(r.file) << " · SHA-256 "
            << Escape(r.sha256.empty() ? _("not on record") : r.sha256) << "</span></td></tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">"
        << _("Levels in dB(A), from the readings during the recording. <code>sha256sum "
             "Laerm-1.wav</code> shows a file's checksum; if it matches the one on record here, "
             "the file is unchanged since it was recorded.")
        << "</p></section>\n";
}

void WriteNotes(std::ostream &out, const std::vector<Note> &notes,
                const std::vector<Recording> &recordings) {
    out << "<section id=\"notes\"><h2>" << _("Notes") << "</h2>\n";
    if (notes.empty()) {
        out << "<p>" << _("No notes in the period.") << "</p></section>\n";
        return;
    }
    // Marks (kind, room, effect, witness) get their columns when there are any.
    const bool marks = std::any_of(notes.begin(), notes.end(), [](const Note &n) {
        return !n.kind.empty() || !n.room.empty() || !n.effect.empty() || !n.witness.empty() ||
               n.recording;
    });
    out << "<table>\n<thead><tr><th>" << _("Marker") << "</th><th>" << _("Time") << "</th>";
    if (marks)
        out << "<th>" << _("Kind") << "</th><th>" << _("Room") << "</th><th>" << _("Effect")
            << "</th><th>" << _("Witness") << "</th>";
    out << "<th>" << _("Note") << "</th></tr></thead>\n<tbody>\n";
    int number = 0;
    for (const auto &n : notes) {
        out << "<tr><td>N" << ++number << "</td><td>" << ShownDate(n.t) << " " << SecondsText(n.t)
            << "</td>";
        if (marks) {
            std::string kind = Escape(n.kind);
            for (const Recording &r : recordings)
                if (n.recording && r.id == *n.recording)
                    kind += (kind.empty() ? "" : " ") +
                            Format(_("(recording %s)"), Escape(r.file).c_str());
            out << "<td class=\"kind\">" << kind << "</td><td>" << Escape(n.room) << "</td><td>"
                << Escape(n.effect) << "</td><td>" << Escape(n.witness) << "</td>";
        }
        out << "<td>" << Escape(n.text) << "</td></tr>\n";
    }
    out << "</tbody></table></section>\n";
}

// Per kind of mark: how often, at which times of day, how long, how loud.
void WriteSummaryByKind(std::ostream &out, const Record &record) {
    const auto kinds =
        SummaryByKind(record.notes, record.recordings, record.digest.perNote, LocalHour);
    if (kinds.empty())
        return;
    out << "<section id=\"kinds\"><h2>" << _("Summary by kind") << "</h2>\n<table>\n<thead><tr>";
    for (const char *head :
         {_("Kind"), _("Count"), _("mornings"), _("days"), _("evenings"), _("nights"),
          _("Total duration"), _("longest"), "LAeq", _("highest reading")})
        out << "<th>" << head << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const KindSummary &k : kinds) {
        out << "<tr><td>" << Escape(k.kind) << "</td><td>" << k.count << "</td>";
        for (int part : k.parts)
            out << "<td>" << part << "</td>";
        out << "<td>" << (k.totalMs > 0 ? DurationText(k.totalMs) : "–") << "</td><td>"
            << (k.longestMs > 0 ? DurationText(k.longestMs) : "–") << "</td><td>"
            << (k.laeq ? Fixed(*k.laeq, 1) + " dB(A)" : "–") << "</td><td>"
            << (k.lmax ? Fixed(*k.lmax, 1) + " dB(A)" : "–") << "</td></tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">"
        << _("The marks and marked recordings per kind. Mornings 6–8 h, days 8–18 h, evenings "
             "18–22 h, nights 22–6 h. Duration: that of the marked recordings (a mark without a "
             "recording is a moment). Levels: the readings during the marked recordings and in "
             "the minute around each mark.")
        << "</p></section>\n";
}

// Whether each run's clock was synchronised at its start, and where the wall
// clock stepped (version 3 on).
void WriteClock(std::ostream &out, const Record &record) {
    if (record.version < 3)
        return;
    out << "<ul id=\"clock\">";
    for (const Run &run : record.runs) {
        out << "<li>"
            << Format(_("Clock at the start on %s %s: "), ShownDate(run.started).c_str(),
                      SecondsText(run.started).c_str());
        if (!run.clockSynced)
            out << _("not on record");
        else if (*run.clockSynced)
            out << _("synchronised (NTP)");
        else
            out << "<b>" << _("not synchronised") << "</b>";
        if (run.clockErrorMs)
            out << Format(_(", possible error up to %s ms by the kernel"),
                          Fixed(*run.clockErrorMs, 0).c_str());
        out << ".</li>";
    }
    for (const ClockStep &step : record.clockSteps)
        out << "<li class=\"clock-step\"><b>" << _("Clock step") << "</b>"
            << Format(_(" on %s %s: %s (the readings after it belong to a run of their own; none "
                        "is mixed with an earlier one)."),
                      ShownDate(step.t).c_str(), SecondsText(step.t).c_str(),
                      Escape(step.detail).c_str())
            << "</li>";
    out << "</ul>\n";
}

// The calibrations and checks in the period; a check further than 0.5 dB from
// its reference is flagged.
void WriteCalibrations(std::ostream &out, const Record &record) {
    if (record.version < 3)
        return;
    if (record.calibrations.empty()) {
        out << "<p id=\"calibrations\">" << _("No calibration was made or checked in the period.")
            << "</p>\n";
        return;
    }
    out << "<table id=\"calibrations\">\n<thead><tr>";
    for (const char *head : {_("Time"), _("Action"), _("Reference level"), _("measured"),
                             _("Offset before"), _("after"), _("Deviation")})
        out << "<th>" << head << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const CalibrationRow &c : record.calibrations) {
        const bool off = c.check && std::abs(c.deviation) > kCheckTolerance;
        out << "<tr" << (off ? " class=\"deviation\"" : "") << "><td>" << ShownDate(c.t) << " "
            << SecondsText(c.t) << "</td><td>" << (c.check ? _("Check") : _("Calibration"))
            << "</td><td>" << Fixed(c.reference, 1) << " dB</td><td>" << Fixed(c.measured, 1)
            << " dB</td><td>" << Fixed(c.oldOffset, 2) << " dB</td><td>" << Fixed(c.newOffset, 2)
            << " dB</td><td>" << (c.deviation >= 0 ? "+" : "") << Fixed(c.deviation, 2) << " dB"
            << (off ? std::string(" <b>") + _("more than 0.5 dB") + "</b>" : std::string())
            << "</td></tr>\n";
    }
    out << "</tbody></table>\n";
}

// One line per way of measuring in the period: the runs that measured alike
// share it.
void WriteMeters(std::ostream &out, const std::vector<Run> &runs) {
    std::vector<std::string> lines;
    for (const Run &run : runs) {
        std::ostringstream line;
        if (run.meter == "microphone") {
            line << "<li data-meter=\"microphone\">"
                 << Format(_("Microphone at the computer's audio input (%s): the program measures "
                             "itself, every 500 ms the LAeq over the last 0.5 s. "),
                           Escape(run.line.empty() ? "microphone" : run.line).c_str());
            const std::string offset =
                run.calibration ? Fixed(*run.calibration, 1) + " dB" : std::string(_("unknown"));
            if (run.calibrationSource == "calibrate" && run.calibrationReference)
                line << Format(_("Calibration: offset %s, set with %s against a reference level of "
                                 "%s dB."),
                               offset.c_str(), "<code>schallwarte calibrate</code>",
                               Fixed(*run.calibrationReference, 1).c_str());
            else if (run.calibrationSource == "calibrate" || run.calibrationSource == "settings")
                line << Format(_("Calibration: offset %s, set by hand in the settings, with no "
                                 "reference level on record."),
                               offset.c_str());
            else
                line << "<b class=\"uncalibrated\">" << _("uncalibrated") << "</b>"
                     << Format(_(": offset %s is the default, an assumption about the hardware; "
                                 "the levels are no measured sound pressure levels and may be off "
                                 "by 20 dB and more."),
                               offset.c_str());
            line << "</li>";
        } else if (run.meter.empty() || run.meter == "serial") {
            line << "<li data-meter=\"serial\">" << _("Sound level meter at the serial port")
                 << (run.line.empty() ? "" : " (" + Escape(run.line) + ")")
                 << _(": the program asks every 500 ms for the A-weighted level shown, in steps of "
                      "0.5 dB; the calibration is the meter's.")
                 << (run.meter.empty() ? _(" (Recorded before version 2 of the database; the "
                                           "meter is not on record.)")
                                       : "")
                 << "</li>";
        } else {
            line << "<li data-meter=\"" << Escape(run.meter) << "\">"
                 << Format(_("Meter %s"), Escape(run.meter).c_str())
                 << (run.line.empty() ? "" : " (" + Escape(run.line) + ")")
                 << _(": levels as the device gives them; the calibration is the meter's.")
                 << "</li>";
        }
        if (std::find(lines.begin(), lines.end(), line.str()) == lines.end())
            lines.push_back(line.str());
    }
    if (lines.empty())
        return;
    out << "<ul id=\"meters\">";
    for (const std::string &line : lines)
        out << line;
    out << "</ul>\n";
}

void WriteMethod(std::ostream &out, Span period, const Record &record, bool peaked) {
    const std::vector<Run> &runs = record.runs;
    out << "<section id=\"method\"><h2>" << _("How the levels were obtained") << "</h2>\n";
    const bool serialOnly = std::all_of(runs.begin(), runs.end(), [](const Run &run) {
        return run.meter.empty() || run.meter == "serial";
    });
    if (!serialOnly)
        out << "<p>"
            << _("Schallwarte takes a level from the meter every 500 ms; the list says how, and "
                 "how it was calibrated. When the meter gives no level, none is recorded. Such "
                 "times, and times when the program was not running, are hatched as gaps in the "
                 "plot and enter no value.")
            << "</p>\n";
    else
        out << "<p>"
            << _("Schallwarte asks the meter over the serial port every 500 ms for the A-weighted "
                 "sound level it shows at that moment; the meter answers in steps of 0.5 dB. The "
                 "program only converts the answer to dB(A), it does not measure itself: <b>the "
                 "calibration is the meter's, not the program's.</b> When the meter does not "
                 "answer within 50 ms, no level is recorded. Such times, and times when the "
                 "program was not running, are hatched as gaps in the plot and enter no value.")
            << "</p>\n";
    WriteMeters(out, runs);
    WriteCalibrations(out, record);
    WriteClock(out, record);
    out << "<p>"
        << _("<b>LAeq</b>: energy mean 10·lg(1/n·Σ 10<sup>L/10</sup>) over the n readings with an "
             "answer. <b>highest reading</b>: the highest reading, not an LAFmax. ")
        << (peaked ? _("<b>LAFmax</b> and <b>LCpeak</b> (with the microphone only): the hour's "
                       "highest F-weighted A level and highest C-weighted peak level, from the "
                       "measurement of every second. ")
                   : "")
        // xgettext:no-c-format
        << _("<b>L10, L50, L90</b>: the level exceeded in 10, 50 and 90 % of the readings, by "
             "rank: the n readings in ascending order, L<sub>N</sub> is the value at rank ⌈(100 − "
             "N)/100 · n⌉. <b>Minutes above the threshold</b>: readings above the threshold set "
             "at their time, 0.5 s each. <b>Share measured</b>: readings with an answer, 0.5 s "
             "each, in proportion to the length of the hour.")
        << "</p>\n<p>"
        << Format(_("<b>Threshold</b>: as recorded with each recording and each change; before "
                    "the first entry the first one holds, without any entry 80 dB(A). All times "
                    "in local time (UTC%s)."),
                  OffsetText(period.from).c_str())
        << "</p></section>\n";
}

} // namespace

std::string DecibelText(double value) {
    return Fixed(value, 1);
}

void WritePage(std::ostream &out, const Record &record, const PageOptions &o) {
    Span period = o.period;
    auto thresholds = ThresholdChanges(record.thresholds, record.recordings);
    const std::vector<Span> &hours = record.digest.hours;
    const std::vector<Figures> &figures = record.digest.figures;
    const Figures &whole = record.digest.whole;

    WriteHead(out, o);
    out << "<body>\n";
    WriteFacts(out, record, o, whole);
    out << "<section id=\"plot\"><h2>" << _("Level over time") << "</h2>\n";
    WriteLegend(out, WritePlot(out, record, period, thresholds));
    out << "</section>\n";
    WriteHours(out, hours, figures, record.peaks);
    WriteDaysAndNights(out, record, hours, figures);
    WriteRules(out, record, o);
    WriteRecordings(out, record.recordings, o.recordingsPath);
    WriteSummaryByKind(out, record);
    WriteNotes(out, record.notes, record.recordings);
    WriteMethod(out, period, record, !record.peaks.empty());
    out << "<footer>"
        << Format(_("Noise report from %s, period %s to %s."), Escape(o.database).c_str(),
                  ShownDateClock(period.from).c_str(), ShownDateClock(period.to).c_str())
        << "</footer>\n</body>\n</html>\n";
}

} // namespace report
