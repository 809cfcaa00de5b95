// The program's command line: which command runs, --help and --version, and
// the check for a display before the window is made. Nothing here opens a
// file or a window.
#pragma once

#include <string>
#include <vector>

namespace command_line {

struct Command {
    const char *name;     // "note", or "--headless"
    const char *synopsis; // its arguments, for the overview
    const char *help;     // what `schallwarte NAME --help` prints, after the usage line
    int (*run)(int argc, char **argv);
};

// What `schallwarte --help` prints: the commands, the options and the
// settings file (or why there is none).
std::string Overview(const std::vector<Command> &commands, const std::string &settingsPath);

// "schallwarte 0.1"
std::string VersionLine();

// Runs argv[1]'s command, --help or --version; without arguments the window
// (after the display check); anything else is named on stderr with the valid
// choices and gets 2.
int Dispatch(int argc, char **argv, const std::vector<Command> &commands,
             int (*window)(int argc, char **argv));

// Empty when a window can be shown here; otherwise why not, as one line.
// Looks at QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY (an X display
// named there must answer).
std::string DisplayProblem();

} // namespace command_line
