// Reads the evidence record (schallwarte.db) for a period: SQL to plain rows.
// The file is opened read-only; a program writing it at the same time (WAL)
// is not disturbed and its committed rows up to the moment of reading are seen.
// The readings and seconds stream through, in time order, into the record's
// digest: memory stays bounded for any period. Blocks for as long as the
// query takes (about a second for 30 days).
#pragma once

#include <string>
#include <vector>

#include "assessment.h"
#include "digest.h"
#include "stats.h"

namespace report {

struct Record {
    Span period; // the period asked for, clipped to the record's first and last reading
    std::vector<Recording> recordings;        // overlapping the period, by start
    std::vector<Note> notes;                  // in the period, by time
    std::vector<CalibrationRow> calibrations; // in the period, by time (version 3 on)
    std::vector<ClockStep> clockSteps;        // in the period, by time (version 3 on)
    std::vector<ThresholdChange> thresholds;  // threshold events up to the period's end
    std::vector<Tagged> tagged; // recordings overlapping it tagged with tone or information
    std::vector<Run> runs;      // overlapping the period, by start
    // One for each of HoursOf(period) when the record has `seconds` (from
    // version 2 on); empty for an earlier record.
    std::vector<HourPeaks> peaks;
    int version = 0; // the record's PRAGMA user_version
    // The readings (and seconds) of the period, summed for the page.
    Digest digest{Span{}};
};

// Fills record; false with a message in error (the file is missing, is no
// database, lacks a table) otherwise. Reads version 1 and 2 records as they
// are, without changing the file. A reading counts when it has a level and
// an answer and is not on the meter's hold, max or min display.
bool ReadRecord(const std::string &path, Span period, Record &record, std::string &error);

// Only the readings and seconds, streamed into the assessment's half-hours.
// With the recordings tagged with tone or information, for K_T.
bool ReadMeasurements(const std::string &path, Span period, AssessmentInput &input,
                      std::vector<Tagged> &tagged, std::string &error);

} // namespace report
