// The computer's audio input as a sound-level meter. Each poll gives the
// A-weighted equivalent level of what came in since the last poll, as the
// serial meter's byte would give it: 2 * L + 50, with L the level in dBFS
// plus the calibration offset in dB, so one step is 0.5 dB and the byte
// reads back as (byte - 50) / 2 dB(A).
#pragma once

#include "devices.h"
#include "level_meter.h"
#include "sample_source.h"

#include <cstdint>

namespace meters {

// The offset when none is set: a full-scale sine reads 114 dB, so a 94 dB
// calibrator tone at -20 dBFS (a common input gain) reads 94 dB(A). It is
// a guess about the hardware: uncalibrated levels are not sound pressure.
inline constexpr double kDefaultCalibration = 114;

// The byte for a level in dB: 2 * level + 50 rounded to the nearest step,
// clamped to 0..255 (-25 to 102.5 dB). -infinity gives 0.
int16_t ByteOfLevel(double level);

class MicrophoneMeter : public Meter {
  public:
    // calibration: dB added to the level in dBFS.
    MicrophoneMeter(SampleSource &source, double calibration);
    ~MicrophoneMeter() override;
    MicrophoneMeter(const MicrophoneMeter &) = delete;
    MicrophoneMeter &operator=(const MicrophoneMeter &) = delete;

    // (Re)opens the input and starts averaging afresh. Returns false when
    // it cannot be opened; blocks for up to the source's connect timeout.
    bool Open();
    void Close();

    // The level since the last poll, or -1 when no samples came in (the
    // input is closed or has stopped). Never blocks beyond a short lock.
    int16_t Poll() override;
    double LevelOf(int16_t raw) const override;

    double Calibration() const { return calibration_; }

  private:
    SampleSource &source_;
    LevelMeter levels_;
    double calibration_;
    bool open_ = false;
};

} // namespace meters
