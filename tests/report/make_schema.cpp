// report_make_schema PATH: an empty evidence record made by the store itself,
// so the report's fixtures and benchmark have exactly the program's tables.
#include <sqlite3.h>

#include <iostream>

#include "schema.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: report_make_schema PATH\n";
        return 2;
    }
    std::string error;
    sqlite3 *db = store::OpenForWriting(argv[1], error);
    if (!db) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    sqlite3_close(db);
    return 0;
}
