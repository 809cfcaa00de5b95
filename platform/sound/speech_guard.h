// The speech check of the recordings: each new recording's samples, pre-roll
// included, go through the speech detector as they are written; under
// "withhold" a recording that holds speech is marked on disk from the
// moment speech is heard (a hidden ".NAME.withhold" beside it), so that its
// audio is removed even when the program dies before the record has it.
// The detector gets the samples a quarter second at a time, not in the
// stream's 10 ms pieces: fed a piece at each wakeup it costs four times
// as much, its tables out of the cache by then (bench/README.md).
//
// C++ header of libmmsound for the program's own folders, as shared_input.h.
#ifndef SCHALLWARTE_SOUND_SPEECH_GUARD_H
#define SCHALLWARTE_SOUND_SPEECH_GUARD_H

#include "recording_file.h"
#include "speech_detector.h"

#include <string>
#include <vector>

namespace sound {

enum class SpeechMode { Keep, Flag, Withhold };

class SpeechGuard {
  public:
    // Listens to file's appends from now on.
    SpeechGuard(SpeechMode mode, RecordingFile &file);
    // The verdict over all that was written; under withhold a recording
    // with speech is marked by now.
    speech::Verdict verdict();
    // The file was saved from `from` to its path now: the mark follows it.
    void moved(const std::string &from);

  private:
    void heard(const int16_t *samples, int64_t frames);
    void judgePending();
    void mark();

    const SpeechMode mode_;
    RecordingFile &file_;
    speech::Detector detector_;
    std::vector<int16_t> pending_; // not yet fed to the detector
    bool marked_ = false;
};

// The hidden mark of a recording at path.
std::string withholdMark(const std::string &path);

// Removes what marks from an earlier run left in the working directory: the
// marked recordings (hidden or saved) and their marks. Returns the names of
// the recordings removed.
std::vector<std::string> removeWithheldLeftovers();

} // namespace sound

#endif
