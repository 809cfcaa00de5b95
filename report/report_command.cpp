#include "report_command.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "calendar.h"
#include "page.h"
#include "reader.h"
#include "schema.h"
#include "settings.h"

namespace report {

namespace {

constexpr const char *kDatabase = store::kDatabaseName;
constexpr const char *kUsage =
    "Aufruf: schallwarte report [--from ZEIT] [--to ZEIT] [-o DATEI]\n"
    "  ZEIT: JJJJ-MM-TT oder JJJJ-MM-TTThh:mm[:ss], Ortszeit, oder mit Z bzw. +hh:mm\n";

struct Arguments {
    std::optional<int64_t> from, to;
    std::string file;
};

// Fills a; false with a message on err.
bool ParseArguments(const std::vector<std::string> &args, Arguments &a, std::ostream &err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        if (name == "-h" || name == "--help") {
            err << kUsage;
            return false;
        }
        bool isTime = name == "--from" || name == "--to";
        if (!isTime && name != "-o") {
            err << "schallwarte report: unbekannte Angabe „" << name << "“\n" << kUsage;
            return false;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            err << "schallwarte report: " << name << " braucht einen Wert\n" << kUsage;
            return false;
        }
        const std::string &value = args[++i];
        if (!isTime) {
            a.file = value;
            continue;
        }
        auto t = ParseTime(value, name == "--to");
        if (!t) {
            err << "schallwarte report: " << name << " „" << value
                << "“ ist keine Zeit (JJJJ-MM-TT oder JJJJ-MM-TTThh:mm)\n";
            return false;
        }
        (name == "--from" ? a.from : a.to) = *t;
    }
    return true;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Site SiteFrom(settings::Settings &s) {
    return {s.Text("report", "location", ""), s.Text("report", "instrument", ""),
            s.Text("report", "calibration", "")};
}

// The recordings (in the working directory) as seen from the report's folder.
std::string RecordingsPath(const std::filesystem::path &file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(file, ec), ec).parent_path();
    fs::path relative = fs::current_path(ec).lexically_relative(folder);
    if (ec || relative.empty())
        return fs::current_path(ec).string(); // no way there by relative path
    return relative == "." ? "" : relative.string();
}

bool WriteFile(const std::string &file, const Record &record, const PageOptions &options,
               std::ostream &err) {
    namespace fs = std::filesystem;
    // Written beside and renamed, so a half-written report never stands in its place.
    std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out)
            WritePage(out, record, options);
        out.flush();
        if (!out) {
            err << "schallwarte report: kann " << file << " nicht schreiben\n";
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    if (ec) {
        err << "schallwarte report: kann " << file << " nicht schreiben: " << ec.message() << "\n";
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

AssessmentOptions AssessmentOptionsFrom(settings::Settings &file, std::ostream &err) {
    AssessmentOptions o;
    std::string area = file.Text("assessment", "area", RuleOf(o.area).name);
    if (auto named = AreaNamed(area))
        o.area = *named;
    else
        err << file.Where("assessment", "area") << ": [assessment] area = " << area
            << ": not one of " << AreaNames() << "; using " << RuleOf(o.area).name << "\n";
    std::string mode = file.Text("assessment", "mode", "nachbarschaft");
    std::string unknown;
    if (auto named = ModesNamed(mode, unknown))
        o.modes = *named;
    else
        err << file.Where("assessment", "mode") << ": [assessment] mode = " << mode << ": "
            << (unknown.empty() ? std::string("no mode") : "'" + unknown + "'") << " is not one of "
            << ModeNames() << "; using nachbarschaft\n";
    o.venueCorrection = file.Number("assessment", "venue_correction", 0, -30, 30);
    return o;
}

int ReportCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    Arguments a;
    if (!ParseArguments(args, a, err))
        return 2;
    Span period;
    period.to = a.to.value_or(NowMs());
    period.from = a.from.value_or(period.to - 24 * 3600 * 1000LL);
    if (period.from >= period.to) {
        err << "schallwarte report: der Zeitraum endet nicht nach seinem Beginn ("
            << DateClockText(period.from) << " bis " << DateClockText(period.to) << ")\n";
        return 2;
    }
    std::string file = a.file.empty() ? "Laermbericht-" + IsoDate(period.to - 1) + ".html" : a.file;

    Record record;
    std::string error;
    if (!ReadRecord(kDatabase, period, record, error)) {
        err << "schallwarte report: " << error << " (im Arbeitsverzeichnis "
            << std::filesystem::current_path().string() << ")\n";
        return 1;
    }
    if (record.readings.empty()) {
        err << "schallwarte report: keine Messwerte von " << DateClockText(period.from) << " bis "
            << DateClockText(period.to) << " in " << kDatabase << "; kein Bericht geschrieben\n";
        return 1;
    }
    auto settingsFile = settings::Settings::Load(settings::DefaultPath(), err);
    PageOptions options{period,    SiteFrom(settingsFile),
                        kDatabase, RecordingsPath(file),
                        NowMs(),   AssessmentOptionsFrom(settingsFile, err)};
    if (!WriteFile(file, record, options, err))
        return 1;
    out << file << "\n";
    return 0;
}

} // namespace report
