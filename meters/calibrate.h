// schallwarte calibrate --reference DB [--seconds N]
//
// Measures the audio input for N seconds (10 by default) while a calibrator
// on the microphone, or a reference meter beside it, gives DB, and stores
// the offset DB - LAeq(dBFS) as [meter] calibration in the settings file.
// Prints the old and the new offset. Exit status: 0 stored, 1 the input or
// the file failed (no input, no signal, not writable), 2 bad arguments;
// --help prints the usage.
#pragma once

#include "sample_source.h"

#include <ostream>
#include <string>
#include <vector>

namespace meters {

// args: what follows "calibrate". Reads the sound server's default input and
// the program's settings file.
int CalibrateCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The same over any source and settings file.
int Calibrate(const std::vector<std::string> &args, SampleSource &source,
              const std::string &settingsPath, std::ostream &out, std::ostream &err);

} // namespace meters
