// The computer's audio input as a sound-level meter. Each poll gives the
// A-weighted equivalent level of what came in since the last poll: the
// level in dBFS plus the calibration offset in dB, unrounded. Given a place
// for them, it also measures every second of audio as a class 1 meter does
// (the measurement engine) and hands each second over on the capture
// thread, never on the tick's.
#pragma once

#include "devices.h"
#include "level_meter.h"
#include "sample_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace meters {

class MicrophoneMeter : public Meter {
  public:
    // Where each measured second goes: called on the capture thread (or on
    // the thread that closes the meter), so it must return at once.
    using SecondTaken = std::function<void(const SecondFigures &)>;

    // calibration: dB added to the level in dBFS. Without seconds, no
    // second is measured.
    MicrophoneMeter(SampleSource &source, double calibration, std::string sourceName = "default",
                    SecondTaken seconds = {});
    ~MicrophoneMeter() override;
    MicrophoneMeter(const MicrophoneMeter &) = delete;
    MicrophoneMeter &operator=(const MicrophoneMeter &) = delete;

    std::string Kind() const override { return "microphone"; }
    // (Re)opens the input and starts averaging afresh; the port is not
    // used. Returns false when it cannot be opened; blocks for up to the
    // source's connect timeout.
    bool Open(const std::string &port) override;
    void Close() override;
    // "microphone: <source>", the source as the settings name it.
    std::string Line() const override { return "microphone: " + sourceName_; }

    // LAeq since the last poll (TimeWeighting::Leq, A), or no level when no
    // samples came in (the input is closed or has stopped). Digital silence
    // is -infinity. Never blocks beyond a short lock.
    Reading Poll() override;
    std::string Problem() const override { return problem_; }

    double Calibration() const { return calibration_; }

    class Feeds;

  private:
    SampleSource &source_;
    LevelMeter levels_;
    SecondTaken seconds_;
    std::unique_ptr<Feeds> feeds_;
    double calibration_;
    std::string sourceName_;
    std::string problem_;
    bool open_ = false;
};

} // namespace meters
