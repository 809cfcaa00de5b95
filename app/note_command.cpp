#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sqlite3.h>
#include <sys/stat.h>

#include "commands.h"
#include "defaults.h"
#include "schema.h"

bool KeepNote(const std::string &path, int64_t t, const std::string &text, std::string &error) {
    sqlite3 *db = store::OpenForWriting(path, error);
    if (db) {
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO notes (t, text) VALUES (?, ?)", -1, &insert, nullptr);
        sqlite3_bind_int64(insert, 1, t);
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            error = sqlite3_errmsg(db);
        sqlite3_finalize(insert);
        if (sqlite3_close(db) != SQLITE_OK && error.empty())
            error = "could not close the database";
    }
    return error.empty();
}

int NoteCommand(int argc, char **argv) {
    // A note in a directory without a record is most likely a note in the
    // wrong directory: a database is made only when asked for.
    const bool create = argc >= 1 && std::string(argv[0]) == "--create";
    if (create)
        --argc, ++argv;
    if (argc != 1 || std::string(argv[0]).find_first_not_of(" \t\r\n") == std::string::npos) {
        std::fputs("usage: schallwarte note [--create] \"TEXT\" (one argument, not empty)\n",
                   stderr);
        return 2;
    }
    struct stat there {};
    if (!create && lstat(store::kDatabaseName, &there) != 0 && errno == ENOENT) {
        std::error_code ignored;
        std::fprintf(stderr,
                     "schallwarte note: no %s in this directory (%s); the note was not kept "
                     "(--create makes one)\n",
                     store::kDatabaseName, std::filesystem::current_path(ignored).c_str());
        return 1;
    }
    std::string error;
    if (!KeepNote(store::kDatabaseName, SystemClock().NowMs(), argv[0], error)) {
        std::fprintf(stderr, "schallwarte note: the note was not kept in %s: %s\n",
                     store::kDatabaseName, error.c_str());
        return 1;
    }
    return 0;
}
