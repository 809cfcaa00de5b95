#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include <sqlite3.h>

#include "commands.h"
#include "export.h"
#include "messages.h"
#include "schema.h"
#include "time_text.h"

namespace {

using messages::Format;

constexpr const char *kUsage =
    N_("usage: schallwarte export readings|recordings|notes|seconds [--from TIME] [--to TIME]\n"
       "  TIME: 2026-12-30 or 2026-12-30T10:15[:00[.500]], local time unless Z or an offset "
       "(+01:00) follows;\n"
       "  --from includes its time, --to ends before its time (a date alone: at the end of "
       "that day)\n");

int Usage(const std::string &problem) {
    std::fprintf(stderr, "schallwarte export: %s\n%s", problem.c_str(), _(kUsage));
    return 2;
}

} // namespace

int ExportCommand(int argc, char **argv) {
    if (argc < 1)
        return Usage(_("which table? readings, recordings, notes or seconds"));
    const std::optional<store::Table> table = store::TableNamed(argv[0]);
    if (!table)
        return Usage(Format(_("no table '%s': readings, recordings, notes or seconds"), argv[0]));
    std::optional<int64_t> from, to;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option != "--from" && option != "--to")
            return Usage(Format(_("unknown argument '%s'"), option.c_str()));
        std::optional<int64_t> &bound = option == "--from" ? from : to;
        if (bound)
            return Usage(Format(_("%s given twice"), option.c_str()));
        if (i + 1 >= argc)
            return Usage(Format(_("%s needs a time"), option.c_str()));
        bool dateOnly = false;
        bound = store::ParseIsoTime(argv[i + 1], &dateOnly);
        if (!bound)
            return Usage(
                Format(_("%s: '%s' is no date or date-time"), option.c_str(), argv[i + 1]));
        if (option == "--to" && dateOnly)
            bound = store::EndOfLocalDay(*bound);
    }
    if (from && to && *from >= *to)
        return Usage(_("--from must come before --to"));
    if (access(store::kDatabaseName, F_OK) != 0) {
        std::fprintf(stderr, _("schallwarte export: no %s in this directory\n"),
                     store::kDatabaseName);
        return 1;
    }
    std::string error;
    sqlite3 *db = store::OpenForReading(store::kDatabaseName, error);
    const bool done = db && store::ExportCsv(db, *table, from, to, std::cout, error);
    sqlite3_close(db);
    if (!done) {
        std::fprintf(stderr, "schallwarte export: %s: %s\n", store::kDatabaseName,
                     error.empty() ? _("could not write the output") : error.c_str());
        return 1;
    }
    return 0;
}
