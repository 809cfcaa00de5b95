// `schallwarte report [--from TIME] [--to TIME] [-o FILE]`: the noise report
// of the schallwarte.db in the working directory, as one HTML file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "assessment.h"

namespace settings {
class Settings;
}

namespace report {

// args: what follows "report". Reads the [report] keys of the settings file.
// Returns 0 when the file is written; 2 for bad arguments; 1 when the
// database cannot be read, the period holds no readings, or the file cannot
// be written; each with one message on err. Blocks while the record is read.
int ReportCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// `schallwarte assess [--from TIME] [--to TIME] [--format text|json]`: every
// rule's figures on out. Exit codes as ReportCommand's.
int AssessCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The [assessment] keys: area, mode, venue_correction. A bad value is named
// with the valid ones and the default used.
AssessmentOptions AssessmentOptionsFrom(settings::Settings &file);

} // namespace report
