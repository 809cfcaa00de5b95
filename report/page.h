// The noise report as one self-contained HTML page: no script, no outside
// style sheet or font, the plot as inline SVG, the recordings linked by
// relative path. In the language of the messages, printable on A4.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "assessment.h"
#include "reader.h"
#include "stats.h"

namespace report {

// Where and with what was measured: free text from the settings file.
struct Site {
    std::string location;
    std::string instrument;
    std::string calibration;
};

struct PageOptions {
    Span period;
    Site site;
    std::string database;         // as named in the page
    std::string recordingsPath;   // from the page's folder to the recordings' ("" = the same)
    int64_t made = 0;             // when the report was made
    AssessmentOptions assessment; // the rules' sections and their area
};

void WritePage(std::ostream &out, const Record &record, const PageOptions &options);

// "62,4": one decimal, a decimal comma.
std::string DecibelText(double value);

} // namespace report
