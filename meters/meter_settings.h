// The [meter] keys of the settings file:
//   source      = serial (the default) | microphone
//   calibration = dB added to the microphone's level in dBFS
#pragma once

#include "settings.h"

#include <ostream>

namespace meters {

inline constexpr double kMinCalibration = -50;
inline constexpr double kMaxCalibration = 250;

enum class MeterSource { Serial, Microphone };

struct MeterSettings {
    MeterSource source = MeterSource::Serial;
    double calibration = 0;
    bool calibrated = false; // the file sets a calibration
};

// Reads the keys; a bad value is named on messages and the default kept.
MeterSettings ReadMeterSettings(settings::Settings &file, std::ostream &messages);

} // namespace meters
