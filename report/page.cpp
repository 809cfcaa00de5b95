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

namespace report {

namespace {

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
    std::replace(s.begin(), s.end(), '.', ',');
    if (s == "-0,0")
        s = "0,0";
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
    return std::string("<span class=\"missing\">nicht angegeben (Einstellung <code>[report] ") +
           key + "</code>)</span>";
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
            ticks.push_back({hour.from, "", DateText(hour.from).substr(0, 6)});
        }
    }
    for (auto &tick : ticks)
        if (tick.label == "00:00")
            tick.date = DateText(tick.t).substr(0, 6);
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
            << (silent ? "Messgerät ohne Antwort" : "keine Messwerte") << ": "
            << DateClockText(gap.from) << " – " << DateClockText(gap.to) << "</title></rect>\n";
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
                << (silent ? "Messgerät ohne Antwort" : "keine Messwerte") << ": " << s.count
                << " kurze Lücken, zusammen " << Fixed(s.missing / 1000.0, 1)
                << " s</title></rect>\n";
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
            << "\" height=\"" << kBottom - kTop << "\"/><title>Aufnahme " << number << ": "
            << SecondsText(r.started) << " – " << SecondsText(r.ended) << "</title>";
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
        << "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" "
           "aria-label=\"Pegelverlauf\">\n"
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
    out << "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>Lärmbericht " << DateText(o.period.from) << " – " << DateText(o.period.to - 1)
        << "</title>\n<style>" << kStyle << "</style>\n</head>\n";
}

void WriteFacts(std::ostream &out, const Record &record, const PageOptions &o,
                const Figures &whole) {
    Span p = o.period;
    out << "<header><h1>Lärmbericht</h1>\n<section class=\"facts\"><table class=\"facts\">"
        << "<tr><th>Zeitraum</th><td id=\"period\">" << DateClockText(p.from) << " bis "
        << DateClockText(p.to) << " (Ortszeit, UTC" << OffsetText(p.from) << ")</td></tr>"
        << "<tr><th>Ort</th><td>" << Given(o.site.location, "location") << "</td></tr>"
        << "<tr><th>Messgerät</th><td>" << Given(o.site.instrument, "instrument") << "</td></tr>"
        << "<tr><th>Kalibrierung</th><td>" << Given(o.site.calibration, "calibration")
        << "</td></tr>"
        << "<tr><th>Quelle</th><td>" << Escape(o.database) << ", erstellt am "
        << DateClockText(o.made) << " mit Schallwarte</td></tr></table>\n";
    out << "<div class=\"summary\">"
        << "<div>LAeq im Zeitraum<b id=\"total-laeq\">" << Or(whole.laeq) << " dB(A)</b></div>"
        << "<div>höchster Messwert<b>" << Or(whole.lmax) << " dB(A)</b></div>"
        << "<div>Aufnahmen<b>" << record.recordings.size() << "</b></div>"
        << "<div>Messdauer-Anteil<b>" << Fixed(whole.share * 100, 1) << " %</b></div>"
        << "</div></section></header>\n";
}

void WriteLegend(std::ostream &out, bool envelope) {
    out << "<div class=\"legend\">";
    if (envelope)
        out << "<span><i class=\"swatch\" style=\"background:" << kBandColour
            << "\"></i>niedrigster bis höchster Messwert je Bildpunkt</span><span><i "
               "class=\"swatch\" style=\"background:"
            << kCurveColour << ";height:1mm\"></i>LAeq je Bildpunkt</span>";
    else
        out << "<span><i class=\"swatch\" style=\"background:" << kCurveColour
            << ";height:1mm\"></i>Pegel, jeder Messwert</span>";
    out << "<span><i class=\"swatch\" style=\"border:none;border-top:2px dashed "
        << kThresholdColour << ";height:0\"></i>Schwelle</span>"
        << "<span><i class=\"swatch\" style=\"background:rgba(240,160,48,.35)\"></i>Aufnahme "
           "(Nummer darüber)</span>"
        << "<span><i class=\"swatch\" style=\"background:repeating-linear-gradient(45deg,#9a9a9a "
           "0 2px,#eee 2px 5px)\"></i>keine Messwerte (Programm lief nicht)</span>"
        << "<span><i class=\"swatch\" style=\"background:repeating-linear-gradient(-45deg,#9a7cc4 "
           "0 2px,#f1ebf8 2px 5px)\"></i>Messgerät ohne Antwort</span>"
        << "<span style=\"color:#2b7a2b\">▲ N1 Notiz</span></div>\n";
}

void WriteHours(std::ostream &out, const std::vector<Span> &hours,
                const std::vector<Figures> &figures, const std::vector<HourPeaks> &peaks) {
    // The table may break between rows; its head repeats on each page.
    const bool peaked = peaks.size() == hours.size();
    out << "<section class=\"long\" id=\"hours\"><h2>Stundenwerte</h2>\n<table>\n<thead><tr>"
           "<th>Datum</th><th>Stunde</th><th class=\"n\">LAeq</th><th class=\"n\">höchster "
           "Messwert</th>"
           "<th class=\"n\">L10</th><th class=\"n\">L50</th><th class=\"n\">L90</th>"
           "<th class=\"n\">Min. über Schwelle</th><th class=\"n\">Messdauer-Anteil</th>"
        << (peaked ? "<th class=\"n\">LAFmax</th><th class=\"n\">LCpeak</th>" : "")
        << "</tr></thead>\n<tbody>\n";
    for (size_t i = 0; i < hours.size(); ++i) {
        const Figures &f = figures[i];
        out << "<tr data-hour=\"" << ClockText(hours[i].from) << "\"><td>"
            << DateText(hours[i].from) << "</td><td>" << HourText(hours[i])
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
    out << "</tbody></table>\n<p class=\"legend\">Pegel in dB(A)"
        << (peaked ? ", LCpeak in dB(C)" : "")
        << ". „–“: in dieser Stunde kein Messwert.</p></section>\n";
}

void WriteDaysAndNights(std::ostream &out, const Record &record, const std::vector<Span> &hours,
                        const std::vector<Figures> &figures) {
    out << "<section id=\"nights\"><h2>Tag und Nacht</h2>\n<table>\n<thead><tr><th>Datum</th>"
           "<th class=\"n\">LAeq Tag<br>06–22 Uhr</th><th class=\"n\">LAeq Nacht<br>22–06 "
           "Uhr</th><th>lauteste Nachtstunde</th><th class=\"n\">ihr LAeq</th></tr></thead>\n"
           "<tbody>\n";
    const Digest &digest = record.digest;
    for (size_t i = 0; i < digest.dates.size(); ++i) {
        const Date &date = digest.dates[i];
        out << "<tr><td>" << DateText(date.midnight) << "</td><td class=\"n\">";
        if (date.day)
            out << Or(digest.dayLaeq[i]);
        else
            out << "<span class=\"missing\">außerhalb</span>";
        out << "</td>";
        if (!date.night) {
            out << "<td class=\"n\"><span class=\"missing\">außerhalb</span></td><td></td>"
                   "<td></td></tr>\n";
            continue;
        }
        Night night = NightFrom(*date.night, hours, figures, digest.nightLaeq[i]);
        out << "<td class=\"n\">" << Or(night.laeq) << "</td><td>";
        if (night.loudestHour)
            out << DateText(night.loudestHour->from) << " " << HourText(*night.loudestHour);
        else
            out << "–";
        out << "</td><td class=\"n\" data-loudest=\"night\">" << Or(night.loudestLaeq)
            << "</td></tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">Tag und Nacht nur, soweit sie im Zeitraum "
           "liegen; die Nacht eines Datums beginnt an ihm um 22 Uhr.</p></section>\n";
}

// ---- the rules' sections ([assessment] mode) ----

std::string CoverageCell(double coverage) {
    bool low = coverage < kEnoughCoverage;
    return std::string("<td class=\"n") + (low ? " low-coverage" : "") + "\">" +
           Fixed(coverage * 100, 1) + " %" + (low ? " *" : "") + "</td>";
}

std::string VerdictCell(bool exceeded, const char *yes = "überschritten",
                        const char *no = "eingehalten") {
    return std::string("<td class=\"") + (exceeded ? "exceeded" : "kept") + "\">" +
           (exceeded ? yes : no) + "</td>";
}

const char *kLowCoverageNote =
    "* weniger als 90 % der Zeit gemessen: der Wert gilt nur für die gemessene Zeit, fehlende "
    "Zeit zählt nicht als leise.";

std::string Count(size_t n, size_t of, const char *what) {
    return std::to_string(n) + " von " + std::to_string(of) + " " + what;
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
    out << "<section class=\"long rule\" id=\"ta-laerm\"><h2>Beurteilung nach TA Lärm</h2>\n"
        << "<p>Gebiet: " << rule.description << " (<code>[assessment] area = " << rule.name
        << "</code>). Immissionsrichtwerte tags (06–22 Uhr) " << DecibelText(rule.day)
        << " dB(A), nachts (lauteste volle Stunde 22–06 Uhr) " << DecibelText(rule.night)
        << " dB(A); einzelne kurze Spitzen bis " << DecibelText(rule.day + rule.peakDay) << " bzw. "
        << DecibelText(rule.night + rule.peakNight) << " dB(A).</p>\n"
        << "<p class=\"verdict\">Der Beurteilungspegel lag an " << Count(daysOver, days, "Tagen")
        << " und in " << Count(nightsOver, nights, "Nächten")
        << " über dem Richtwert oder eine Spitze über ihrer Grenze. "
        << (daysOver + nightsOver ? "Dort ist der Lärm nach TA Lärm zu laut für dieses Gebiet."
                                  : "Nach TA Lärm ist der Lärm in diesem Gebiet zulässig.")
        << "</p>\n<table>\n<thead><tr><th>Datum</th><th>Zeit</th><th class=\"n\">LAeq</th>"
           "<th class=\"n\">KI</th><th class=\"n\">KT</th><th class=\"n\">KR</th>"
           "<th class=\"n\">Lr</th>"
           "<th class=\"n\">Richtwert</th><th class=\"n\">höchster Pegel</th>"
           "<th class=\"n\">Abdeckung</th><th>Ergebnis</th></tr></thead>\n<tbody>\n";
    for (const TaDay &d : a.taLaerm) {
        std::string date = DateText(d.midnight) + (d.sundayOrHoliday ? " (So/Feiertag)" : "");
        if (d.day && d.day->laeq) {
            const RatedPeriod &p = *d.day;
            out << "<tr data-rated=\"day\"><td>" << date
                << "</td><td>Tag 06–22</td><td class=\"n\">" << Or(p.laeq)
                << "</td><td class=\"n\">" << Or(p.ki) << "</td><td class=\"n\">" << Or(p.kt)
                << "</td><td class=\"n\">" << Or(p.kr) << "</td><td class=\"n\"><b>" << Or(p.lr)
                << "</b></td><td class=\"n\">" << DecibelText(rule.day) << "</td><td class=\"n\">"
                << Or(p.peakMax) << "</td>" << CoverageCell(p.coverage) << VerdictCell(p.exceeds)
                << "</tr>\n";
        }
        if (d.night && d.night->laeq) {
            const RatedPeriod &p = *d.night;
            out << "<tr data-rated=\"night\"><td>" << date << "</td><td>Nacht, "
                << DateText(p.span.from).substr(0, 6) << " " << HourText(p.span)
                << "</td><td class=\"n\">" << Or(p.laeq) << "</td><td class=\"n\">" << Or(p.ki)
                << "</td><td class=\"n\">" << Or(p.kt)
                << "</td><td class=\"n\">–</td><td class=\"n\"><b>" << Or(p.lr)
                << "</b></td><td class=\"n\">" << DecibelText(rule.night) << "</td><td class=\"n\">"
                << Or(p.peakMax) << "</td>" << CoverageCell(p.coverage) << VerdictCell(p.exceeds)
                << "</tr>\n";
        }
    }
    out << "</tbody></table>\n<p class=\"legend\">Lr = 10·lg(1/T · Σ T<sub>j</sub>·10<sup>0,1·"
           "(LAeq,j + KI,j + KT,j + KR,j)</sup>) über die gemessenen Stunden j. KI = LAFTeq − LAeq "
           "aus "
           "den Maxima je 5 s ("
        << (a.maximaFromSeconds ? "LAFmax der Sekundenwerte" : "aus den Messwerten")
        << "); KR: 6 dB in den Ruhezeiten (werktags 06–07 und 20–22 Uhr, sonn- und feiertags "
           "auch 07–09 und 13–15 Uhr), nur in den Gebieten WA, WR und Kurgebiet; Feiertage: die "
           "bundesweiten. KT (Ton- und Informationshaltigkeit): "
        << DecibelText(a.toneSurcharge)
        << " dB (<code>[assessment] tone_surcharge</code>) in jeder Stunde, in die eine Aufnahme "
           "fällt, die als Maschine oder Bass (tonhaltig) oder als Musik oder Stimmen "
           "(informationshaltig) markiert ist ("
        << a.taggedHours << (a.taggedHours == 1 ? " Stunde" : " Stunden")
        << "), sonst 0. Verglichen wird Lr auf ganze dB gerundet. Die Abdeckung der Nacht ist "
           "die der ganzen Nacht. "
        << kLowCoverageNote << "</p></section>\n";
}

void WriteVenue(std::ostream &out, const Assessment &a) {
    size_t over = 0;
    for (const VenueBlock &b : a.halfHours)
        over += b.exceeded;
    size_t twoOver = 0;
    for (const VenueBlock &b : a.twoHours)
        twoOver += b.exceeded;
    out << "<section class=\"long rule\" id=\"din15905\"><h2>Veranstaltung nach DIN 15905-5</h2>\n"
        << "<p>Grenzen: LAeq jeder halben Stunde " << DecibelText(kVenueLaeqLimit)
        << " dB(A), LCpeak " << DecibelText(kVenuePeakLimit)
        << " dB(C). Korrektur vom Messort zum lautesten Publikumsplatz: "
        << DecibelText(a.venueCorrection)
        << " dB (<code>[assessment] venue_correction</code>), "
           "in allen Werten enthalten.</p>\n"
        << "<p class=\"verdict\">In " << Count(over, a.halfHours.size(), "halben Stunden")
        << " war es zu laut"
        << (over ? ": dort war das Gehör des Publikums über dem zulässigen Maß belastet."
                 : "; das Publikum war im zulässigen Maß belastet.")
        << " Im Mittel über bis zu zwei Stunden: "
        << Count(twoOver, a.twoHours.size(), "Abschnitten") << " über "
        << DecibelText(kVenueLaeqLimit) << " dB(A).</p>\n"
        << "<table>\n<thead><tr><th>halbe Stunde</th><th class=\"n\">LAeq</th>"
           "<th class=\"n\">LCpeak</th><th class=\"n\">Abdeckung</th><th>Ergebnis</th></tr>"
           "</thead>\n<tbody>\n";
    for (const VenueBlock &b : a.halfHours)
        out << "<tr data-block=\"half-hour\"><td>" << DateText(b.span.from) << " "
            << HourText(b.span) << "</td><td class=\"n\">" << DecibelText(b.laeq)
            << "</td><td class=\"n\">" << Or(b.lcpeak, "nicht gemessen") << "</td>"
            << CoverageCell(b.coverage) << VerdictCell(b.exceeded) << "</tr>\n";
    out << "</tbody></table>\n<table>\n<thead><tr><th>bis zu zwei Stunden</th>"
           "<th class=\"n\">LAeq</th><th class=\"n\">Abdeckung</th><th>Ergebnis</th></tr></thead>\n"
           "<tbody>\n";
    for (const VenueBlock &b : a.twoHours)
        out << "<tr data-block=\"two-hour\"><td>" << DateText(b.span.from) << " "
            << HourText(b.span) << "</td><td class=\"n\">" << DecibelText(b.laeq) << "</td>"
            << CoverageCell(b.coverage) << VerdictCell(b.exceeded) << "</tr>\n";
    out << "</tbody></table>\n<p class=\"legend\">LAeq über die gemessene Zeit jeder "
           "Uhr-Halbstunde; der Zwei-Stunden-Wert ist das energetische Mittel aufeinander "
           "folgender halber Stunden, höchstens vier. LCpeak nur mit dem Mikrofon. "
        << kLowCoverageNote << "</p></section>\n";
}

void WriteWhoNights(std::ostream &out, const Assessment &a) {
    size_t nights = 0, over = 0;
    for (const WhoNight &n : a.nights)
        if (n.lnight) {
            ++nights;
            over += *n.lnight > kWhoNightGuide;
        }
    out << "<section class=\"long rule\" id=\"who-night\"><h2>Nachtruhe nach den "
           "Nachtlärm-Leitlinien der WHO</h2>\n"
        << "<p class=\"verdict\">In " << Count(over, nights, "Nächten") << " lag Lnight über "
        << DecibelText(kWhoNightGuide)
        << " dB, dem Wert, ab dem die WHO gesundheitliche Folgen für Schlafende erwartet "
           "(Zwischenziel "
        << DecibelText(kWhoNightInterim) << " dB).</p>\n"
        << "<table>\n<thead><tr><th>Nacht ab</th><th class=\"n\">Lnight 23–07</th>"
           "<th class=\"n\">NAT45</th><th class=\"n\">LAmax</th><th class=\"n\">Abdeckung</th>"
           "<th>Ergebnis</th></tr></thead>\n<tbody>\n";
    for (const WhoNight &n : a.nights) {
        if (!n.lnight)
            continue;
        out << "<tr data-night=\"" << IsoDate(n.midnight) << "\"><td>" << DateText(n.midnight)
            << "</td><td class=\"n\">" << Or(n.lnight) << "</td><td class=\"n\">" << n.nat45
            << "</td><td class=\"n\">" << Or(n.lamaxMax) << "</td>" << CoverageCell(n.coverage)
            << VerdictCell(*n.lnight > kWhoNightGuide, "über dem Richtwert", "eingehalten")
            << "</tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">Lnight: LAeq von 23 bis 7 Uhr. NAT45: "
           "Ereignisse ab 45 dB, Messwerte weniger als 3 s auseinander zählen als eines. "
        << kLowCoverageNote << "</p></section>\n";
}

void WriteWorkplace(std::ostream &out, const Assessment &a) {
    size_t lower = 0, upper = 0;
    for (const WorkDay &w : a.workDays) {
        lower += w.lower && !w.upper;
        upper += w.upper;
    }
    out << "<section class=\"long rule\" id=\"workplace\"><h2>Lärm am Arbeitsplatz</h2>\n"
        << "<p class=\"verdict\">An " << Count(upper, a.workDays.size(), "Tagen")
        << " war der obere Auslösewert (" << DecibelText(kUpperAction) << " dB(A) bzw. "
        << DecibelText(kUpperPeakAction) << " dB(C)) erreicht, an " << lower
        << " weiteren der untere (" << DecibelText(kLowerAction) << " dB(A) bzw. "
        << DecibelText(kLowerPeakAction)
        << " dB(C)): ab dem unteren muss Gehörschutz bereitstehen, ab dem oberen getragen "
           "werden.</p>\n<table>\n<thead><tr><th>Datum</th><th class=\"n\">LEX,8h</th>"
           "<th class=\"n\">LCpeak</th><th class=\"n\">gemessen</th><th class=\"n\">Abdeckung</th>"
           "<th>Auslösewert</th></tr></thead>\n<tbody>\n";
    for (const WorkDay &w : a.workDays)
        out << "<tr data-workday=\"" << IsoDate(w.midnight) << "\"><td>" << DateText(w.midnight)
            << "</td><td class=\"n\">" << DecibelText(w.lex8h) << "</td><td class=\"n\">"
            << Or(w.lcpeakMax, "nicht gemessen") << "</td><td class=\"n\">" << Fixed(w.hours, 1)
            << " h</td>" << CoverageCell(w.coverage) << "<td class=\""
            << (w.upper   ? "exceeded"
                : w.lower ? "warn"
                          : "kept")
            << "\">"
            << (w.upper   ? "oberer erreicht"
                : w.lower ? "unterer erreicht"
                          : "keiner")
            << "</td></tr>\n";
    out << "</tbody></table>\n<p class=\"legend\">LEX,8h = 10·lg(1/8 h · Σ 10<sup>0,1·L</sup>·"
           "Δt) über die Messwerte des Kalendertags, Δt = 0,5 s. Abdeckung: gemessene Zeit vom "
           "ersten bis zum letzten Messwert des Tages. "
        << kLowCoverageNote << "</p></section>\n";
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
        << " id=\"recordings\"><h2>Aufnahmen</h2>\n";
    if (recordings.empty()) {
        out << "<p>Im Zeitraum wurde nichts aufgenommen.</p></section>\n";
        return;
    }
    out << "<table>\n<thead><tr><th>Nr.</th><th>Beginn</th><th>Ende</th>"
           "<th class=\"n\">Dauer</th><th>Auslöser</th><th class=\"n\">LAmax</th>"
           "<th class=\"n\">LAeq</th><th>Anhören</th></tr></thead>\n<tbody>\n";
    for (const auto &r : recordings) {
        bool relative = !r.file.empty() && r.file[0] != '/';
        std::string src = relative && !path.empty() ? path + "/" + r.file : r.file;
        std::string duration = DurationText(r.ended - r.started);
        if (r.pausedMs > 0)
            duration += " (Pause " + DurationText(r.pausedMs) + ")";
        if (r.audioMs >= 0 && store::EndedEarly(r.audioMs, r.ended - r.started - r.pausedMs))
            duration += " (Datei endet nach " + DurationText(r.audioMs) + ")";
        out << "<tr class=\"main-row\"><td><b>" << RecordingNumber(r) << "</b></td><td>"
            << DateText(r.started) << " " << SecondsText(r.started) << "</td><td>"
            << SecondsText(r.ended) << "</td><td class=\"n\">" << duration << "</td><td>"
            << (r.manual ? "von Hand" : "automatisch") << "</td><td class=\"n\">"
            << DecibelText(r.lmax) << "</td><td class=\"n\">" << DecibelText(r.laeq) << "</td><td>";
        // Speech is not kept (withheld) or shown as such (flagged).
        if (r.withheld)
            out << "<span class=\"speech\">" << kSpeechWithheld << "</span>";
        else
            out << "<audio controls preload=\"none\" src=\"" << Escape(UrlPath(src))
                << "\"></audio><span class=\"print-only\">" << Escape(r.file) << "</span>"
                << (r.speech
                        ? std::string("<br><span class=\"speech\">") + kSpeechFlagged + "</span>"
                        : std::string());
        out << "</td></tr>\n<tr class=\"hash-row\"><td></td><td colspan=\"7\">"
            << "<span class=\"hash\">" << Escape(r.file) << " · SHA-256 "
            << Escape(r.sha256.empty() ? "nicht verzeichnet" : r.sha256) << "</span></td></tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">Pegel in dB(A), aus den Messwerten der "
           "Aufnahme. Die Prüfsumme einer Datei zeigt <code>sha256sum Laerm-1.wav</code>; stimmt "
           "sie mit der hier verzeichneten überein, ist die Datei seit der Aufnahme unverändert."
           "</p></section>\n";
}

void WriteNotes(std::ostream &out, const std::vector<Note> &notes,
                const std::vector<Recording> &recordings) {
    out << "<section id=\"notes\"><h2>Notizen</h2>\n";
    if (notes.empty()) {
        out << "<p>Keine Notizen im Zeitraum.</p></section>\n";
        return;
    }
    // Marks (kind, room, effect, witness) get their columns when there are any.
    const bool marks = std::any_of(notes.begin(), notes.end(), [](const Note &n) {
        return !n.kind.empty() || !n.room.empty() || !n.effect.empty() || !n.witness.empty() ||
               n.recording;
    });
    out << "<table>\n<thead><tr><th>Marke</th><th>Zeit</th>"
        << (marks ? "<th>Art</th><th>Raum</th><th>Auswirkung</th><th>Zeuge</th>" : "")
        << "<th>Notiz</th></tr></thead>\n<tbody>\n";
    int number = 0;
    for (const auto &n : notes) {
        out << "<tr><td>N" << ++number << "</td><td>" << DateText(n.t) << " " << SecondsText(n.t)
            << "</td>";
        if (marks) {
            std::string kind = Escape(n.kind);
            for (const Recording &r : recordings)
                if (n.recording && r.id == *n.recording)
                    kind += (kind.empty() ? "" : " ") + std::string("(Aufnahme ") + Escape(r.file) +
                            ")";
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
    out << "<section id=\"kinds\"><h2>Zusammenfassung nach Art</h2>\n<table>\n<thead><tr>"
           "<th>Art</th><th>Anzahl</th><th>morgens</th><th>tags</th><th>abends</th>"
           "<th>nachts</th><th>Dauer gesamt</th><th>längste</th><th>LAeq</th>"
           "<th>höchster Messwert</th></tr></thead>\n<tbody>\n";
    for (const KindSummary &k : kinds) {
        out << "<tr><td>" << Escape(k.kind) << "</td><td>" << k.count << "</td>";
        for (int part : k.parts)
            out << "<td>" << part << "</td>";
        out << "<td>" << (k.totalMs > 0 ? DurationText(k.totalMs) : "–") << "</td><td>"
            << (k.longestMs > 0 ? DurationText(k.longestMs) : "–") << "</td><td>"
            << (k.laeq ? Fixed(*k.laeq, 1) + " dB(A)" : "–") << "</td><td>"
            << (k.lmax ? Fixed(*k.lmax, 1) + " dB(A)" : "–") << "</td></tr>\n";
    }
    out << "</tbody></table>\n<p class=\"legend\">Die Markierungen und markierten Aufnahmen "
           "je Art. Morgens 6–8 Uhr, tags 8–18 Uhr, abends 18–22 Uhr, nachts 22–6 Uhr. Dauer: die "
           "der markierten Aufnahmen (eine Markierung ohne Aufnahme ist ein Zeitpunkt). Pegel: "
           "die Messwerte während der markierten Aufnahmen und in der Minute um jede "
           "Markierung.</p></section>\n";
}

// Whether each run's clock was synchronised at its start, and where the wall
// clock stepped (version 3 on).
void WriteClock(std::ostream &out, const Record &record) {
    if (record.version < 3)
        return;
    out << "<ul id=\"clock\">";
    for (const Run &run : record.runs) {
        out << "<li>Uhr beim Start am " << DateText(run.started) << " " << SecondsText(run.started)
            << ": ";
        if (!run.clockSynced)
            out << "nicht verzeichnet";
        else if (*run.clockSynced)
            out << "synchronisiert (NTP)";
        else
            out << "<b>nicht synchronisiert</b>";
        if (run.clockErrorMs)
            out << ", mögliche Abweichung laut Kernel bis " << Fixed(*run.clockErrorMs, 0) << " ms";
        out << ".</li>";
    }
    for (const ClockStep &step : record.clockSteps)
        out << "<li class=\"clock-step\"><b>Zeitsprung</b> am " << DateText(step.t) << " "
            << SecondsText(step.t) << ": " << Escape(step.detail)
            << " (die Messwerte danach gehören zu einem eigenen Lauf; keiner wird mit einem "
               "früheren vermischt).</li>";
    out << "</ul>\n";
}

// The calibrations and checks in the period; a check further than 0.5 dB from
// its reference is flagged.
void WriteCalibrations(std::ostream &out, const Record &record) {
    if (record.version < 3)
        return;
    if (record.calibrations.empty()) {
        out << "<p id=\"calibrations\">Im Zeitraum wurde nicht kalibriert und keine "
               "Kalibrierung geprüft.</p>\n";
        return;
    }
    out << "<table id=\"calibrations\">\n<thead><tr><th>Zeit</th><th>Vorgang</th>"
           "<th>Bezugspegel</th><th>gemessen</th><th>Versatz vorher</th><th>nachher</th>"
           "<th>Abweichung</th></tr></thead>\n<tbody>\n";
    for (const CalibrationRow &c : record.calibrations) {
        const bool off = c.check && std::abs(c.deviation) > kCheckTolerance;
        out << "<tr" << (off ? " class=\"deviation\"" : "") << "><td>" << DateText(c.t) << " "
            << SecondsText(c.t) << "</td><td>" << (c.check ? "Prüfung" : "Kalibrierung")
            << "</td><td>" << Fixed(c.reference, 1) << " dB</td><td>" << Fixed(c.measured, 1)
            << " dB</td><td>" << Fixed(c.oldOffset, 2) << " dB</td><td>" << Fixed(c.newOffset, 2)
            << " dB</td><td>" << (c.deviation >= 0 ? "+" : "") << Fixed(c.deviation, 2) << " dB"
            << (off ? " <b>mehr als 0,5 dB</b>" : "") << "</td></tr>\n";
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
            line << "<li data-meter=\"microphone\">Mikrofon am Audioeingang des Computers ("
                 << Escape(run.line.empty() ? "microphone" : run.line)
                 << "): das Programm misst selbst, alle 500 ms den LAeq über die letzten 0,5 s. ";
            const std::string offset =
                run.calibration ? Fixed(*run.calibration, 1) + " dB" : std::string("unbekannt");
            if (run.calibrationSource == "calibrate" && run.calibrationReference)
                line << "Kalibrierung: Versatz " << offset
                     << ", gesetzt mit <code>schallwarte calibrate</code> gegen einen Bezugspegel "
                        "von "
                     << Fixed(*run.calibrationReference, 1) << " dB.";
            else if (run.calibrationSource == "calibrate" || run.calibrationSource == "settings")
                line << "Kalibrierung: Versatz " << offset
                     << ", von Hand in den Einstellungen gesetzt, ohne verzeichneten Bezugspegel.";
            else
                line << "<b class=\"uncalibrated\">unkalibriert</b>: Versatz " << offset
                     << " ist die Voreinstellung, eine Annahme über die Hardware; die Pegel sind "
                        "keine gemessenen Schalldruckpegel und können um 20 dB und mehr "
                        "abweichen.";
            line << "</li>";
        } else if (run.meter.empty() || run.meter == "serial") {
            line << "<li data-meter=\"serial\">Schallpegelmesser an der seriellen Schnittstelle"
                 << (run.line.empty() ? "" : " (" + Escape(run.line) + ")")
                 << ": das Programm fragt alle 500 ms den angezeigten A-bewerteten Pegel ab, in "
                    "Schritten von 0,5 dB; die Kalibrierung ist die des Messgeräts."
                 << (run.meter.empty() ? " (Aufgezeichnet vor Version 2 der Datenbank; "
                                         "das Messgerät ist nicht verzeichnet.)"
                                       : "")
                 << "</li>";
        } else {
            line << "<li data-meter=\"" << Escape(run.meter) << "\">Messgerät " << Escape(run.meter)
                 << (run.line.empty() ? "" : " (" + Escape(run.line) + ")")
                 << ": Pegel, wie das Gerät sie angibt; die Kalibrierung ist die des "
                    "Messgeräts.</li>";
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
    out << "<section id=\"method\"><h2>So wurden die Pegel gewonnen</h2>\n";
    const bool serialOnly = std::all_of(runs.begin(), runs.end(), [](const Run &run) {
        return run.meter.empty() || run.meter == "serial";
    });
    if (!serialOnly)
        out << "<p>Schallwarte nimmt alle 500 ms einen Pegel vom Messgerät; wie, und wie es "
               "kalibriert war, sagt die Liste. Gibt das Messgerät keinen Pegel, wird keiner "
               "verzeichnet. Solche Zeiten und Zeiten, in denen das Programm nicht lief, sind in "
               "der Grafik als Lücken schraffiert und gehen in keinen Wert ein.</p>\n";
    else
        out << "<p>Schallwarte fragt das Messgerät über die serielle Schnittstelle alle 500 ms "
               "nach "
               "dem A-bewerteten Schallpegel, den es gerade anzeigt; das Gerät antwortet in "
               "Schritten "
               "von 0,5 dB. Das Programm rechnet die Antwort nur in dB(A) um, es misst nicht "
               "selbst: "
               "<b>die Kalibrierung ist die des Messgeräts, nicht die des Programms.</b> Antwortet "
               "das "
               "Gerät nicht binnen 50 ms, wird kein Pegel verzeichnet. Solche Zeiten und Zeiten, "
               "in "
               "denen das Programm nicht lief, sind in der Grafik als Lücken schraffiert und gehen "
               "in "
               "keinen Wert ein.</p>\n";
    WriteMeters(out, runs);
    WriteCalibrations(out, record);
    WriteClock(out, record);
    out << "<p><b>LAeq</b>: energetischer Mittelwert 10·lg(1/n·Σ 10<sup>L/10</sup>) über die n "
           "Messwerte mit Antwort. <b>höchster Messwert</b>: der höchste Messwert, kein LAFmax. "
        << (peaked ? "<b>LAFmax</b> und <b>LCpeak</b> (nur mit dem Mikrofon): der höchste "
                     "F-bewertete A-Pegel und der höchste C-bewertete Spitzenpegel der Stunde, "
                     "aus der Messung jeder Sekunde. "
                   : "")
        << "<b>L10, L50, L90</b>: der "
           "Pegel, der in 10, 50 bzw. 90 % der Messwerte überschritten wurde, nach dem "
           "Rangverfahren: die n Messwerte aufsteigend geordnet, L<sub>N</sub> ist der Wert an "
           "Rang ⌈(100 − N)/100 · n⌉. <b>Minuten über der Schwelle</b>: Messwerte über der zu "
           "ihrer Zeit eingestellten Schwelle, je 0,5 s. <b>Messdauer-Anteil</b>: Messwerte mit "
           "Antwort, je 0,5 s, im Verhältnis zur Dauer der Stunde.</p>\n"
        << "<p><b>Schwelle</b>: wie sie bei jeder Aufnahme und bei jeder Änderung verzeichnet "
           "wurde; vor der ersten Angabe gilt die erste, ohne jede Angabe 80 dB(A). Alle Zeiten "
           "in Ortszeit (UTC"
        << OffsetText(period.from) << ").</p></section>\n";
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
    out << "<section id=\"plot\"><h2>Pegelverlauf</h2>\n";
    WriteLegend(out, WritePlot(out, record, period, thresholds));
    out << "</section>\n";
    WriteHours(out, hours, figures, record.peaks);
    WriteDaysAndNights(out, record, hours, figures);
    WriteRules(out, record, o);
    WriteRecordings(out, record.recordings, o.recordingsPath);
    WriteSummaryByKind(out, record);
    WriteNotes(out, record.notes, record.recordings);
    WriteMethod(out, period, record, !record.peaks.empty());
    out << "<footer>Lärmbericht aus " << Escape(o.database) << ", Zeitraum "
        << DateClockText(period.from) << " bis " << DateClockText(period.to)
        << ".</footer>\n</body>\n</html>\n";
}

} // namespace report
