// Tells whether a recording holds people talking, from its 16-bit mono
// 48 kHz samples, as they come.
//
// The audio is taken down to 16 kHz and looked at in 10 ms frames: the
// voice-activity detector of the WebRTC audio processing library, the pitch
// of voiced sound (whitened autocorrelation) and the speech band's envelope.
// Every second is judged over the two seconds up to its end. Voice activity
// alone fires on any loud broadband noise, so a second counts as speech only
// when, besides that, enough of it is voiced at a speaking pitch (70 to
// 400 Hz), that pitch moves the way intonation does (music and machines
// hold theirs), and the speech band's level rises and falls at the rate of
// syllables (2 to 8 Hz).
//
// Not thread-safe: one detector is fed by one thread at a time.
#ifndef SCHALLWARTE_SOUND_SPEECH_DETECTOR_H
#define SCHALLWARTE_SOUND_SPEECH_DETECTOR_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace speech {

constexpr int inputRate = 48000;

// What one second (the last two seconds' frames) looked like.
struct SecondFeatures {
    double vad = 0;      // share of frames the voice-activity detector marked
    double voiced = 0;   // share of frames voiced at a speaking pitch
    double moving = 0;   // of the voiced frames' steps, the share where the pitch glides
    double syllabic = 0; // share of the envelope's modulation at 2..8 Hz
    double depth = 0;    // the envelope's spread, dB (upper minus lower tenth)
    double flux = 0;     // mean change of the speech band's spectrum over 20 ms, dB
    double runs = 0;     // voiced stretches of 30 ms or more, per second
    bool speech = false;
};

struct Verdict {
    bool speech = false; // the recording holds speech
    double share = 0;    // seconds judged speech over the seconds judged, 0..1
    int seconds = 0;     // seconds judged
    int speechSeconds = 0;
};

class Detector {
  public:
    Detector();
    ~Detector();
    Detector(const Detector &) = delete;
    Detector &operator=(const Detector &) = delete;

    void feed(const int16_t *samples, std::size_t frames);
    // The verdict over everything fed so far; a last part second of at
    // least half a second is judged as well.
    Verdict verdict() const;
    // True from the first second judged speech on, while feeding.
    bool heardSpeech() const { return speechSeconds_ > 0; }
    // Each whole second's features so far, oldest first.
    const std::vector<SecondFeatures> &seconds() const { return seconds_; }

  private:
    struct Frames;
    void frame(const float *hop);
    SecondFeatures judge(std::size_t frames) const;

    std::unique_ptr<Frames> frames_;
    std::vector<SecondFeatures> seconds_;
    int speechSeconds_ = 0;
};

// The rule a recording's verdict follows from its seconds: speech once two
// seconds are speech, or one when that is most of a short recording.
bool holdsSpeech(int speechSeconds, int seconds);

} // namespace speech

#endif
