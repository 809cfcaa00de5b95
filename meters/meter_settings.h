// The [meter] keys of the settings file:
//   source      = serial (the default) | microphone | dt885x | pce322a | sl814 | nsrt | gm1356
//   calibration = dB added to the microphone's level in dBFS
//   calibration_reference = dB of the reference `calibrate` set it with
#pragma once

#include "settings.h"

#include <optional>
#include <ostream>

namespace meters {

inline constexpr double kMinCalibration = -50;
inline constexpr double kMaxCalibration = 250;
// What `calibrate --reference` takes: a calibrator's or a reference meter's level.
inline constexpr double kMinReference = 20;
inline constexpr double kMaxReference = 150;

enum class MeterSource { Serial, Microphone, Dt885x, Pce322a, Sl814, Nsrt, Gm1356 };

// The source's name as the settings file spells it.
const char *SourceName(MeterSource source);

struct MeterSettings {
    MeterSource source = MeterSource::Serial;
    double calibration = 0;
    bool calibrated = false; // the file sets a calibration
    // The reference level `calibrate` measured against; none when the
    // calibration was set by hand (or not at all).
    std::optional<double> reference;
};

// Reads the keys; a bad value is named on messages and the default kept.
MeterSettings ReadMeterSettings(settings::Settings &file, std::ostream &messages);

} // namespace meters
