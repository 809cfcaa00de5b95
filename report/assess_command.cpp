#include <chrono>
#include <filesystem>
#include <optional>

#include "assessment.h"
#include "calendar.h"
#include "reader.h"
#include "report_command.h"
#include "schema.h"
#include "settings.h"

namespace report {

namespace {

constexpr const char *kUsage =
    "Aufruf: schallwarte assess [--from ZEIT] [--to ZEIT] [--format text|json]\n"
    "  ZEIT: JJJJ-MM-TT oder JJJJ-MM-TTThh:mm[:ss], Ortszeit, oder mit Z bzw. +hh:mm\n";

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

int AssessCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    std::optional<int64_t> from, to;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        if (name == "-h" || name == "--help") {
            err << kUsage;
            return 2;
        }
        if (name != "--from" && name != "--to" && name != "--format") {
            err << "schallwarte assess: unbekannte Angabe „" << name << "“\n" << kUsage;
            return 2;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            err << "schallwarte assess: " << name << " braucht einen Wert\n" << kUsage;
            return 2;
        }
        const std::string &value = args[++i];
        if (name == "--format") {
            if (value != "text" && value != "json") {
                err << "schallwarte assess: --format „" << value << "“: text oder json\n";
                return 2;
            }
            json = value == "json";
            continue;
        }
        auto t = ParseTime(value, name == "--to");
        if (!t) {
            err << "schallwarte assess: " << name << " „" << value
                << "“ ist keine Zeit (JJJJ-MM-TT oder JJJJ-MM-TTThh:mm)\n";
            return 2;
        }
        (name == "--from" ? from : to) = *t;
    }
    Span period;
    period.to = to.value_or(NowMs());
    period.from = from.value_or(period.to - 24 * 3600 * 1000LL);
    if (period.from >= period.to) {
        err << "schallwarte assess: der Zeitraum endet nicht nach seinem Beginn ("
            << DateClockText(period.from) << " bis " << DateClockText(period.to) << ")\n";
        return 2;
    }

    auto file = settings::Settings::Load(settings::DefaultPath(), err);
    AssessmentOptions options = AssessmentOptionsFrom(file, err);

    AssessmentInput input(period);
    std::string error;
    if (!ReadMeasurements(store::kDatabaseName, period, input, error)) {
        err << "schallwarte assess: " << error << " (im Arbeitsverzeichnis "
            << std::filesystem::current_path().string() << ")\n";
        return 1;
    }
    Assessment a = input.Assess(options.area, options.venueCorrection);
    if (a.answers == 0) {
        err << "schallwarte assess: keine Messwerte von " << DateClockText(period.from) << " bis "
            << DateClockText(period.to) << " in " << store::kDatabaseName << "\n";
        return 1;
    }
    if (json)
        WriteAssessmentJson(out, a);
    else
        WriteAssessmentText(out, a);
    out.flush();
    return out ? 0 : 1;
}

} // namespace report
