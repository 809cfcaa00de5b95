// The [meter] keys of the settings file:
//   source      = serial (the default) | microphone | dt885x | pce322a | sl814 | nsrt | gm1356
//   calibration = dB added to the microphone's level in dBFS
//   calibration_reference = dB of the reference `calibrate` set it with
#pragma once

#include "settings.h"

#include <cstdlib>
#include <optional>
#include <ostream>

namespace meters {

// The range of [meter] calibration, and its default: a full-scale sine
// reads 114 dB, so a 94 dB calibrator tone at -20 dBFS (a common input gain)
// reads 94 dB(A). It is a guess about the hardware: uncalibrated levels are
// not sound pressure.
inline const double kMinCalibration = settings::KeyOf("meter", "calibration").min;
inline const double kMaxCalibration = settings::KeyOf("meter", "calibration").max;
inline const double kDefaultCalibration =
    std::strtod(settings::KeyOf("meter", "calibration").fallback, nullptr);
// What `calibrate --reference` takes: a calibrator's or a reference meter's level.
inline const double kMinReference = settings::KeyOf("meter", "calibration_reference").min;
inline const double kMaxReference = settings::KeyOf("meter", "calibration_reference").max;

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
MeterSettings ReadMeterSettings(settings::Settings &file);

} // namespace meters
