// --from and --to on a command line, as `export` reads them: a date alone
// means its local midnight, and for --to the end of that day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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
        problem = option + " given twice";
    else if (i + 1 >= argc)
        problem = option + " needs a time";
    else {
        bool dateOnly = false;
        bound = store::ParseIsoTime(argv[i + 1], &dateOnly);
        if (!bound)
            problem = option + ": '" + argv[i + 1] + "' is no date or date-time";
        else if (option == "--to" && dateOnly)
            bound = store::EndOfLocalDay(*bound);
    }
    ++i;
    if (problem.empty() && period.from && period.to && *period.from >= *period.to)
        problem = "--from must come before --to";
    return true;
}

inline bool IsHelp(const char *arg) {
    const std::string a = arg;
    return a == "--help" || a == "-h";
}
