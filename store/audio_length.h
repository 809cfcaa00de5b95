// The length of the audio a saved WAV file holds, from its own header and
// size: what the record's times claim is checked against it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace store {

// Milliseconds of audio in the WAV file at path (its data chunk, no longer
// than the file), or nothing when it is missing or no WAV file.
std::optional<int64_t> AudioMs(const std::string &path);

// Whether audioMs falls short of the recording's own time (ended - started
// - paused) by more than a tick's uncertainty: the file ended early.
bool EndedEarly(int64_t audioMs, int64_t recordedMs);

} // namespace store
