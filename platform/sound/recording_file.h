// The file a recording is written to: a hidden WAV file in the working
// directory while it grows, moved to its name when saved.
#ifndef SCHALLWARTE_SOUND_RECORDING_FILE_H
#define SCHALLWARTE_SOUND_RECORDING_FILE_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sndfile.h>

namespace sound {

// The most a plain WAV file holds (its sizes are 32-bit): about 12 h 25 min.
constexpr int64_t maxRecordingFrames = (int64_t{0xFFFFFFFF} - 65536) / 2;

class RecordingFile {
  public:
    enum class Append { Done, Full, Failed };

    // Creates ".Laerm-capture-XXXXXX.wav" in the working directory, first
    // moving into the directory now standing at the working directory's
    // path if the one we are in was deleted. Null when it cannot be created.
    static std::unique_ptr<RecordingFile> create(std::chrono::system_clock::time_point firstSample);
    // Closes the file. One that was not saved stays where it is if it holds
    // audio (a recording is only removed once saved); an empty one goes.
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    // Appends samples (or silence) up to the WAV limit. Full: the limit was
    // reached, what fitted is written. Failed: a write failed (disk full).
    Append append(const int16_t *samples, int64_t frames);
    Append appendSilence(int64_t frames);
    int64_t frames() const { return frames_; }
    // Where the file is now: the hidden name, or the saved one.
    const std::string &path() const { return path_; }
    // Called with every sample appended (not with silence), on the appending
    // thread, before it is written.
    using Listener = std::function<void(const int16_t *samples, int64_t frames)>;
    void listen(Listener listener) { listener_ = std::move(listener); }
    bool writable() const { return sound_ && !broken_ && frames_ < maxRecordingFrames; }

    // Writes the header and closes the sound file; nothing can be appended
    // after. False if that failed. (Syncing it to disk follows the save.)
    bool finish();

    // Moves the finished file to name in the working directory without
    // replacing anything (a hidden file deleted meanwhile is written anew
    // from the audio in hand first): when name is taken (or cannot be written) the next
    // free number is used ("Laerm-1.wav" then "Laerm-2.wav", ...; "x.wav"
    // then "x-1.wav"). Returns the name it was saved under, or nothing when
    // it could not be saved under name nor the next free one; the file then
    // stays hidden. Once saved, the file and the directory are synced to disk
    // on a thread of their own, as is a kept unsaved file when closed.
    std::optional<std::string> saveAs(const std::string &name);

  private:
    RecordingFile() = default;
    Append written(sf_count_t wanted, sf_count_t done);
    bool rescueIfDeleted();

    std::string path_;
    int fd_ = -1;
    SNDFILE *sound_ = nullptr; // null once finished
    bool broken_ = false;
    bool finished_ = false;
    bool saved_ = false;
    int64_t frames_ = 0;
    int64_t framesSinceHeader_ = 0;
    Listener listener_;
};

} // namespace sound

#endif
