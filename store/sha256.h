// The SHA-256 of a file, for the record of a saved recording.
#pragma once

#include <string>

namespace store {

// Lower-case hex digest of the file's content; empty when it cannot be read.
// Reads the whole file: call it off the tick.
std::string FileSha256(const std::string &path);

} // namespace store
