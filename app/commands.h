// Subcommands: `schallwarte NAME ARGS...` runs one of these instead of the
// window, without a display. Each gets the arguments after its name and
// returns the exit status; messages go to stderr.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct Period;

// schallwarte note [--kind K] [--room R] [--effect E] [--witness W] "TEXT":
// a diary entry in schallwarte.db; mark the same with the text optional;
// tag FILE ... the same of a saved recording.
int NoteCommand(int argc, char **argv);
int MarkCommand(int argc, char **argv);
int TagCommand(int argc, char **argv);
// The same entry at time t (ms since the epoch) in the database at path;
// false with error filled when it was not kept.
bool KeepNote(const std::string &path, int64_t t, const std::string &text, std::string &error);

// schallwarte export readings|recordings|notes [--from TIME] [--to TIME]: CSV on stdout.
int ExportCommand(int argc, char **argv);

// schallwarte verify [--from TIME] [--to TIME]: the chain, the files, the runs.
int VerifyCommand(int argc, char **argv);
// What verify says of the record in directory, written to out; its exit status.
int VerifyRecord(const std::string &directory, const Period &period, std::ostream &out);

// schallwarte bundle [--from TIME] [--to TIME] -o FILE.zip: the archive to hand over.
int BundleCommand(int argc, char **argv);
// schallwarte meters [--probe N]: the serial ports as COM numbers with their
// USB vendor and product and the likely meter family, and the HID meters;
// with --probe, which serial family answers on port N (about a second each).
int MetersCommand(int argc, char **argv);
