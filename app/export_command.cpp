#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include <sqlite3.h>

#include "commands.h"
#include "export.h"
#include "schema.h"
#include "time_text.h"

namespace {

constexpr const char *kUsage =
    "usage: schallwarte export readings|recordings|notes|seconds [--from TIME] [--to TIME]\n"
    "  TIME: 2026-12-30 or 2026-12-30T10:15[:00[.500]], local time unless Z or an offset "
    "(+01:00) follows;\n"
    "  --from includes its time, --to ends before its time (a date alone: at the end of "
    "that day)\n";

int Usage(const std::string &problem) {
    std::fprintf(stderr, "schallwarte export: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

} // namespace

int ExportCommand(int argc, char **argv) {
    if (argc < 1)
        return Usage("which table? readings, recordings, notes or seconds");
    const std::optional<store::Table> table = store::TableNamed(argv[0]);
    if (!table)
        return Usage(std::string("no table '") + argv[0] +
                     "': readings, recordings, notes or seconds");
    std::optional<int64_t> from, to;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option != "--from" && option != "--to")
            return Usage("unknown argument '" + option + "'");
        std::optional<int64_t> &bound = option == "--from" ? from : to;
        if (bound)
            return Usage(option + " given twice");
        if (i + 1 >= argc)
            return Usage(option + " needs a time");
        bool dateOnly = false;
        bound = store::ParseIsoTime(argv[i + 1], &dateOnly);
        if (!bound)
            return Usage(option + ": '" + argv[i + 1] + "' is no date or date-time");
        if (option == "--to" && dateOnly)
            bound = store::EndOfLocalDay(*bound);
    }
    if (from && to && *from >= *to)
        return Usage("--from must come before --to");
    if (access(store::kDatabaseName, F_OK) != 0) {
        std::fprintf(stderr, "schallwarte export: no %s in this directory\n", store::kDatabaseName);
        return 1;
    }
    std::string error;
    sqlite3 *db = store::OpenForReading(store::kDatabaseName, error);
    const bool done = db && store::ExportCsv(db, *table, from, to, std::cout, error);
    sqlite3_close(db);
    if (!done) {
        std::fprintf(stderr, "schallwarte export: %s: %s\n", store::kDatabaseName,
                     error.empty() ? "could not write the output" : error.c_str());
        return 1;
    }
    return 0;
}
