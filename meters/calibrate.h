// schallwarte calibrate --reference DB [--seconds N]
// schallwarte calibrate --check DB [--seconds N]
//
// Measures the audio input for N seconds (10 by default) while a calibrator
// on the microphone, or a reference meter beside it, gives DB, and stores
// the offset DB - LAeq(dBFS) as [meter] calibration in the settings file.
// Prints the old and the new offset. Exit status: 0 stored, 1 the input or
// the file failed (no input, no signal, not writable), 2 bad arguments;
// --help prints the usage. With --check it measures the same way but keeps
// the offset, and says how far the level read with it is from DB.
// Either way the result goes to the record through `record`, when given.
#pragma once

#include "sample_source.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace meters {

// One calibration or check, for the record.
struct CalibrationResult {
    bool check = false;
    std::string input;    // what was measured
    double reference = 0; // dB, the calibrator's level
    double measured = 0;  // dB: the LAeq read with the offset in force before
    double oldOffset = 0, newOffset = 0;
    double deviation = 0; // measured - reference
};
// Keeps the result; false with error filled when it could not.
using CalibrationRecord = std::function<bool(const CalibrationResult &, std::string &error)>;

// args: what follows "calibrate". Reads the sound server's default input and
// the program's settings file.
int CalibrateCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                     const CalibrationRecord &record = {});

// The same over any source and settings file.
int Calibrate(const std::vector<std::string> &args, SampleSource &source,
              const std::string &settingsPath, std::ostream &out, std::ostream &err,
              const CalibrationRecord &record = {});

} // namespace meters
