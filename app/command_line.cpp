#include "command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

#include "messages.h"
#include "settings.h"

#ifndef SCHALLWARTE_VERSION
#error "SCHALLWARTE_VERSION comes from the project's version in CMake"
#endif

namespace command_line {

namespace {

constexpr const char *kOptions = "--help, --version";

using messages::Format;

bool IsHelp(const char *arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

std::string Names(const std::vector<Command> &commands) {
    std::string names;
    for (const Command &command : commands)
        names += (names.empty() ? "" : ", ") + std::string(command.name);
    return names;
}

// Letters to change, add or drop to turn a into b.
size_t Distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean report?)" for a near miss such as "reprot".
std::string NearMiss(const std::string &typed, const std::vector<Command> &commands) {
    for (const Command &command : commands)
        if (Distance(typed, command.name) <= 2 && typed.size() > 2) {
            std::string guess = Format(_("(did you mean %s?)"), command.name);
            guess.insert(0, 1, ' '); // not " " + ...: GCC 12 warns falsely about that at -O2
            return guess;
        }
    return {};
}

int Refuse(const std::string &typed, const std::vector<Command> &commands) {
    // TRANSLATORS: what was typed, a guess in brackets, the commands, the options
    const char *format =
        typed[0] == '-'
            ? _("schallwarte: unknown option '%s'%s; commands: %s; options: %s; see schallwarte "
                "--help\n")
            : _("schallwarte: unknown command '%s'%s; commands: %s; options: %s; see schallwarte "
                "--help\n");
    std::fprintf(stderr, format, typed.c_str(), NearMiss(typed, commands).c_str(),
                 Names(commands).c_str(), kOptions);
    return 2;
}

bool Wants(const char *value) {
    return value && value[0] != '\0';
}

// A named X display that answers; an empty name is none.
std::string XDisplayProblem(const char *name) {
    if (!Wants(name))
        return _("no display: start it from the desktop, or use --headless");
    Display *display = XOpenDisplay(name);
    if (!display)
        return Format(_("no display: DISPLAY=%s does not answer: start it from the desktop, "
                        "or use --headless"),
                      name);
    XCloseDisplay(display);
    return {};
}

} // namespace

std::string Overview(const std::vector<Command> &commands, const std::string &settingsPath) {
    std::string text = _("usage: schallwarte [COMMAND [ARGUMENTS]]\n"
                         "Watches a sound-level meter and records every loud event as "
                         "Laerm-N.wav in the working directory.\n\n"
                         "  schallwarte                  the window (needs a display)\n");
    for (const Command &command : commands) {
        std::string line = std::string("  schallwarte ") + command.name;
        if (command.synopsis[0])
            line += std::string(" ") + _(command.synopsis);
        text += line + "\n";
    }
    text += _("  schallwarte COMMAND --help   what a command takes\n"
              "  schallwarte --version        the version\n\n");
    text += settingsPath.empty()
                ? std::string(_("Settings: none (neither XDG_CONFIG_HOME nor HOME is set)\n"))
                : Format(_("Settings: %s (an INI file; every key in man schallwarte)\n"),
                         settingsPath.c_str());
    return text;
}

std::string VersionLine() {
    return std::string("schallwarte ") + SCHALLWARTE_VERSION;
}

int Dispatch(int argc, char **argv, const std::vector<Command> &commands,
             int (*window)(int argc, char **argv)) {
    if (argc < 2) {
        const std::string problem = DisplayProblem();
        if (!problem.empty()) {
            std::fprintf(stderr, "schallwarte: %s\n", problem.c_str());
            return 1;
        }
        return window(argc, argv);
    }
    const std::string first = argv[1];
    for (const Command &command : commands) {
        if (first != command.name)
            continue;
        // Asked for anywhere, help wins over running: nothing is opened.
        if (std::any_of(argv + 2, argv + argc, IsHelp)) {
            std::printf(_("usage: schallwarte %s%s%s\n"), command.name,
                        command.synopsis[0] ? " " : "",
                        command.synopsis[0] ? _(command.synopsis) : "");
            std::fputs(_(command.help), stdout);
            return 0;
        }
        return command.run(argc - 2, argv + 2);
    }
    const bool help = IsHelp(argv[1]), version = first == "--version";
    if (help || version) {
        if (argc > 2) {
            std::fprintf(stderr, _("schallwarte: %s takes no arguments, not '%s'\n"), argv[1],
                         argv[2]);
            return 2;
        }
        const std::string text =
            help ? Overview(commands, settings::DefaultPath()) : VersionLine() + "\n";
        return std::fputs(text.c_str(), stdout) < 0 ? 1 : 0;
    }
    return Refuse(first, commands);
}

std::string DisplayProblem() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (Wants(platform)) {
        const std::string name = std::string(platform).substr(0, std::strcspn(platform, ":"));
        if (name == "xcb")
            return XDisplayProblem(std::getenv("DISPLAY"));
        if (name.rfind("wayland", 0) == 0 && !Wants(std::getenv("WAYLAND_DISPLAY")))
            return Format(_("no display: QT_QPA_PLATFORM=%s without WAYLAND_DISPLAY: start it "
                            "from the desktop, or use --headless"),
                          platform);
        return {}; // offscreen, vnc and the like need no display of their own
    }
    if (Wants(std::getenv("WAYLAND_DISPLAY")))
        return {};
    return XDisplayProblem(std::getenv("DISPLAY"));
}

} // namespace command_line
