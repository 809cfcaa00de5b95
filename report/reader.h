// Reads the evidence record (schallwarte.db) for a period: SQL to plain rows.
// The file is opened read-only; a program writing it at the same time (WAL)
// is not disturbed and its committed rows up to the moment of reading are seen.
// Blocks for as long as the query takes (about a second for 30 days).
#pragma once

#include <string>
#include <vector>

#include "stats.h"

namespace report {

struct Record {
    Span period; // the period asked for, clipped to the record's first and last reading
    std::vector<Reading> readings;           // in the period, sorted by t
    std::vector<Recording> recordings;       // overlapping the period, by start
    std::vector<Note> notes;                 // in the period, by time
    std::vector<ThresholdChange> thresholds; // threshold events up to the period's end
};

// Fills record; false with a message in error (the file is missing, is no
// database, lacks a table) otherwise.
bool ReadRecord(const std::string &path, Span period, Record &record, std::string &error);

} // namespace report
