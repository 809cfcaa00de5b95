#include <chrono>
#include <filesystem>
#include <optional>

#include "assessment.h"
#include "calendar.h"
#include "messages.h"
#include "reader.h"
#include "report_command.h"
#include "schema.h"
#include "settings.h"

namespace report {

namespace {

using messages::Format;

constexpr const char *kUsage =
    N_("usage: schallwarte assess [--from TIME] [--to TIME] [--format text|json]\n"
       "  TIME: YYYY-MM-DD or YYYY-MM-DDThh:mm[:ss], local time, or with Z or +hh:mm\n");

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
            err << _(kUsage);
            return 2;
        }
        if (name != "--from" && name != "--to" && name != "--format") {
            err << Format(_("schallwarte assess: unknown argument '%s'\n"), name.c_str())
                << _(kUsage);
            return 2;
        }
        if (i + 1 >= args.size() || args[i + 1].empty()) {
            err << Format(_("schallwarte assess: %s needs a value\n"), name.c_str()) << _(kUsage);
            return 2;
        }
        const std::string &value = args[++i];
        if (name == "--format") {
            if (value != "text" && value != "json") {
                err << Format(_("schallwarte assess: --format '%s': text or json\n"),
                              value.c_str());
                return 2;
            }
            json = value == "json";
            continue;
        }
        auto t = ParseTime(value, name == "--to");
        if (!t) {
            err << Format(_("schallwarte assess: %s '%s' is no time (YYYY-MM-DD or "
                            "YYYY-MM-DDThh:mm)\n"),
                          name.c_str(), value.c_str());
            return 2;
        }
        (name == "--from" ? from : to) = *t;
    }
    Span period;
    period.to = to.value_or(NowMs());
    period.from = from.value_or(period.to - 24 * 3600 * 1000LL);
    if (period.from >= period.to) {
        err << Format(_("schallwarte assess: the period does not end after its start (%s to "
                        "%s)\n"),
                      ShownDateClock(period.from).c_str(), ShownDateClock(period.to).c_str());
        return 2;
    }

    auto file = settings::Settings::Load(settings::DefaultPath(), err);
    AssessmentOptions options = AssessmentOptionsFrom(file);

    AssessmentInput input(period);
    std::string error;
    std::vector<Tagged> tagged;
    if (!ReadMeasurements(store::kDatabaseName, period, input, tagged, error)) {
        err << Format(_("schallwarte assess: %s (in the working directory %s)\n"), error.c_str(),
                      std::filesystem::current_path().string().c_str());
        return 1;
    }
    Assessment a =
        input.Assess(options.area, options.venueCorrection, tagged, options.toneSurcharge);
    if (a.answers == 0) {
        err << Format(_("schallwarte assess: no readings from %s to %s in %s\n"),
                      ShownDateClock(period.from).c_str(), ShownDateClock(period.to).c_str(),
                      store::kDatabaseName);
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
