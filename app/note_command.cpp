#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include <sqlite3.h>
#include <sys/stat.h>

#include "commands.h"
#include "defaults.h"
#include "mark.h"
#include "marks.h"
#include "messages.h"
#include "period.h"
#include "schema.h"
#include "time_text.h"

namespace {

constexpr const char *kOptions =
    N_("  --kind KIND      what was heard: Musik, Stimmen, Bass, Trittschall, Tür, Bohren,\n"
       "                   Maschine, Hund, Sonstiges, or any other word (40 characters)\n"
       "  --room ROOM      where it was heard (100 characters)\n"
       "  --effect TEXT    what it did (woke the child, no sleep; 500 characters)\n"
       "  --witness NAME   who heard it too (200 characters)\n"
       "  TEXT             the entry (2000 characters); control characters are dropped\n"
       "  --create         makes schallwarte.db when there is none here\n");

enum class Kind { Note, Mark, Tag };

struct Command {
    const char *name, *usage;
    Kind kind;
};

int Usage(const Command &c, const std::string &problem) {
    if (!problem.empty())
        std::fprintf(stderr, "schallwarte %s: %s\n", c.name, problem.c_str());
    std::fprintf(problem.empty() ? stdout : stderr, "%s%s", _(c.usage), _(kOptions));
    return problem.empty() ? 0 : 2;
}

int Run(const Command &c, int argc, char **argv) {
    Mark mark;
    std::optional<std::string> text, file;
    bool create = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (IsHelp(argv[i]))
            return Usage(c, "");
        if (arg == "--create" && c.kind != Kind::Tag) {
            create = true;
            continue;
        }
        std::string *field = arg == "--kind"      ? &mark.kind
                             : arg == "--room"    ? &mark.room
                             : arg == "--effect"  ? &mark.effect
                             : arg == "--witness" ? &mark.witness
                                                  : nullptr;
        if (field) {
            if (i + 1 >= argc)
                return Usage(c, messages::Format(_("%s needs a value"), arg.c_str()));
            *field = argv[++i];
        } else if (arg.size() > 2 && arg.rfind("--", 0) == 0) {
            return Usage(c, messages::Format(_("unknown option '%s'"), arg.c_str()));
        } else if (c.kind == Kind::Tag && !file) {
            file = arg;
        } else if (!text) {
            text = arg;
        } else {
            return Usage(c, _("one text only (put it in quotes)"));
        }
    }
    mark.text = text.value_or("");
    if (c.kind == Kind::Note && mark.text.find_first_not_of(" \t\r\n") == std::string::npos)
        return Usage(c, _("the note's text is missing or empty"));
    if (c.kind == Kind::Tag && !file)
        return Usage(c, _("which recording? its file name, e.g. Laerm-7.wav"));
    std::string problem;
    if (!CleanMark(mark, problem))
        return Usage(c, problem);

    // A note in a directory without a record is most likely a note in the
    // wrong directory: a database is made only when asked for.
    struct stat there {};
    if (!create && lstat(store::kDatabaseName, &there) != 0 && errno == ENOENT) {
        std::error_code ignored;
        // TRANSLATORS: the command, the database, the directory, the command again
        std::fprintf(stderr,
                     c.kind == Kind::Tag
                         ? _("schallwarte %s: no %s in this directory (%s); the %s was not kept\n")
                         : _("schallwarte %s: no %s in this directory (%s); the %s was not kept "
                             "(--create makes one)\n"),
                     c.name, store::kDatabaseName, std::filesystem::current_path(ignored).c_str(),
                     c.name);
        return 1;
    }
    std::string error;
    std::optional<int64_t> recording;
    mark.t = SystemClock().NowMs();
    sqlite3 *db = store::OpenForWriting(store::kDatabaseName, error);
    if (db && file) {
        const auto found = store::RecordingNamed(db, *file);
        if (!found) {
            sqlite3_close(db);
            std::fprintf(stderr, _("schallwarte tag: no recording %s in %s\n"), file->c_str(),
                         store::kDatabaseName);
            return 1;
        }
        recording = found->first;
        mark.t = found->second; // a tag is of its recording's moment
    }
    if (db)
        store::AddNote(db, mark, recording, error);
    if (db && sqlite3_close(db) != SQLITE_OK && error.empty())
        error = _("could not close the database");
    if (!error.empty()) {
        std::fprintf(stderr, _("schallwarte %s: the %s was not kept in %s: %s\n"), c.name, c.name,
                     store::kDatabaseName, error.c_str());
        return 1;
    }
    if (c.kind == Kind::Mark)
        std::printf(_("schallwarte mark: marked at %s\n"), store::IsoLocalTime(mark.t).c_str());
    else if (c.kind == Kind::Tag)
        std::printf(_("schallwarte tag: %s tagged\n"), file->c_str());
    return 0;
}

} // namespace

bool KeepNote(const std::string &path, int64_t t, const std::string &text, std::string &error) {
    Mark mark;
    mark.t = t;
    mark.text = text;
    std::string problem;
    if (!CleanMark(mark, problem)) {
        error = problem;
        return false;
    }
    sqlite3 *db = store::OpenForWriting(path, error);
    if (!db)
        return false;
    store::AddNote(db, mark, std::nullopt, error);
    if (sqlite3_close(db) != SQLITE_OK && error.empty())
        error = _("could not close the database");
    return error.empty();
}

int NoteCommand(int argc, char **argv) {
    return Run({"note",
                N_("usage: schallwarte note [--create] [OPTIONS] \"TEXT\": a diary entry, now\n"),
                Kind::Note},
               argc, argv);
}

int MarkCommand(int argc, char **argv) {
    return Run({"mark",
                N_("usage: schallwarte mark [--create] [OPTIONS] [TEXT]: marks this moment\n"),
                Kind::Mark},
               argc, argv);
}

int TagCommand(int argc, char **argv) {
    return Run({"tag",
                N_("usage: schallwarte tag FILE [OPTIONS] [TEXT]: tags a saved recording, e.g.\n"
                   "  schallwarte tag Laerm-7.wav --kind Bass\n"),
                Kind::Tag},
               argc, argv);
}
