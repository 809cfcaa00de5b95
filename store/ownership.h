// Whether a database at our path is ours to write: one made by a newer
// version of the program or by another program is never changed.
#pragma once

#include <string>

struct sqlite3;

namespace store {

// True for an empty file or a record of this schema version or an older
// one; false with the reason in error otherwise. Reads only.
bool OursToWrite(sqlite3 *db, std::string &error);

} // namespace store
