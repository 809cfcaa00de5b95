// Subcommands: `schallwarte NAME ARGS...` runs one of these instead of the
// window, without a display. Each gets the arguments after its name and
// returns the exit status; messages go to stderr.
#pragma once

// schallwarte note "TEXT": a diary entry in schallwarte.db.
int NoteCommand(int argc, char **argv);

// schallwarte export readings|recordings|notes [--from TIME] [--to TIME]: CSV on stdout.
int ExportCommand(int argc, char **argv);

// schallwarte meters [--probe N]: the serial ports as COM numbers with their
// USB vendor and product and the likely meter family, and the HID meters;
// with --probe, which serial family answers on port N (about a second each).
int MetersCommand(int argc, char **argv);
