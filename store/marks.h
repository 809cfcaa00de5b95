// Marks and tags written by the commands (note, mark, tag) outside a running
// monitor: each a notes row with chain 0's link, in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mark.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Binds mark's fields to positions first.. of statement text: NULL for an
// empty field (the text "" instead, as notes.text is NOT NULL).
void BindMark(sqlite3_stmt *statement, int first, const Mark &mark);

// Adds the mark (already cleaned) as a note; a tag names its recording.
bool AddNote(sqlite3 *db, const Mark &mark, std::optional<int64_t> recording, std::string &error);

// The id and start of the recording saved as file; nothing when none is.
std::optional<std::pair<int64_t, int64_t>> RecordingNamed(sqlite3 *db, const std::string &file);

// A calibrations row (kind "calibrate" or "check") with chain 0's link.
struct Calibration {
    int64_t t = 0;
    bool check = false;
    std::string input;
    double reference = 0, measured = 0, oldOffset = 0, newOffset = 0, deviation = 0;
};
bool AddCalibration(sqlite3 *db, const Calibration &calibration, std::string &error);

} // namespace store
