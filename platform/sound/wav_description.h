// The description of a saved recording: the Description field of its
// Broadcast Wave "bext" chunk, written in place once the recording is saved.
#ifndef SCHALLWARTE_SOUND_WAV_DESCRIPTION_H
#define SCHALLWARTE_SOUND_WAV_DESCRIPTION_H

#include <cstddef>
#include <string>

// The bext chunk's Description field; a text of exactly this length is kept
// without a terminating NUL.
constexpr std::size_t kRecordingDescriptionBytes = 256;

// Writes text into the Description field of the bext chunk of the RIFF WAVE
// file at path and syncs the file to disk. Only those 256 bytes change: the
// file keeps its size, its other chunks and its modification time (the end
// of the recording). Returns false and leaves the file as it was when the
// file is missing or not a regular file, is no RIFF WAVE file with a bext
// chunk, the text is longer than 256 bytes, or the write or the sync fails.
// Blocks for one small write and an fsync.
bool SetRecordingDescription(const std::string &path, const std::string &text);

// The origination date and time of the bext chunk (local time, to the
// second) of the file at path, as seconds since the epoch; false when the
// file has no such chunk or the fields are no date and time. Reads only.
bool RecordingOrigin(const std::string &path, long long &seconds);

#endif
