// --from and --to on a command line, as `export` reads them: a date alone
// means its local midnight, and for --to the end of that day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "messages.h"
#include "time_text.h"

struct Period {
    std::optional<int64_t> from, to;
};

// Takes argv[i] (and its value) when it is --from or --to: true, with i on
// the value. An empty problem when all is well, else what is wrong.
inline bool TakePeriodOption(int argc, char **argv, int &i, Period &period, std::string &problem) {
    const std::string option = argv[i];
    if (option != "--from" && option != "--to")
        return false;
    std::optional<int64_t> &bound = option == "--from" ? period.from : period.to;
    if (bound)
        problem = messages::Format(_("%s given twice"), option.c_str());
    else if (i + 1 >= argc)
        problem = messages::Format(_("%s needs a time"), option.c_str());
    else {
        bool dateOnly = false;
        bound = store::ParseIsoTime(argv[i + 1], &dateOnly);
        if (!bound)
            problem = messages::Format(_("%s: '%s' is no date or date-time"), option.c_str(),
                                       argv[i + 1]);
        else if (option == "--to" && dateOnly)
            bound = store::EndOfLocalDay(*bound);
    }
    ++i;
    if (problem.empty() && period.from && period.to && *period.from >= *period.to)
        problem = _("--from must come before --to");
    return true;
}

inline bool IsHelp(const char *arg) {
    const std::string a = arg;
    return a == "--help" || a == "-h";
}
