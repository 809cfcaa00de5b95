#include "headless.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "assembly.h"
#include "log.h"
#include "messages.h"
#include "platform_bindings.h"
#include "session.h"
#include "settings.h"
#include "storage_directory.h"

namespace {
using logline::Level;
using logline::Say;
using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 500ms;
// A lost meter is opened again this often: every 5 s.
constexpr int kReopenEveryTicks = 10;

// The window's controls as plain values: the core reads the port number and
// the threshold from here and leaves its captions and buttons here.
class HeadlessForm : public Form {
  public:
    HeadlessForm(std::string port, int threshold) : port_(std::move(port)), scroll_(threshold) {}

    std::string Text1Text() override { return port_; }
    void SetText2Text(const std::string &) override {}
    void SetForm1Caption(const std::string &) override {}
    int HScroll1Value() override { return scroll_; }
    void SetLabel1Caption(const std::string &) override {}
    std::string Command2Caption() override { return command2_; }
    void SetCommand2Caption(const std::string &text) override { command2_ = text; }
    void SetButtonEnabled(RecordingButton button, bool on) override {
        enabled_[static_cast<int>(button)] = on;
    }
    bool ButtonEnabled(RecordingButton button) override {
        return enabled_[static_cast<int>(button)];
    }
    // The log says it (LogJournal::PortOpened); nobody is there to click OK.
    void ShowMessage(const std::string &) override {}

  private:
    std::string port_;
    int scroll_;
    std::string command2_ = kPauseCaption;
    bool enabled_[4] = {true, false, false, false};
};

struct Options {
    std::string port;
    int threshold = 0;
    std::string directory;
    uint64_t minFreeMb = 0;
};

// Settings first, then the command line over them.
std::optional<Options> ReadOptions(settings::Settings &file, int argc, char **argv) {
    Options options;
    options.port = std::to_string(file.Integer("meter", "port"));
    options.threshold = file.Integer("trigger", "threshold");
    options.directory = file.Text("storage", "directory");
    options.minFreeMb = uint64_t(file.Integer("storage", "min_free_mb"));
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool valued = arg == "--port" || arg == "--threshold";
        if (!valued) {
            std::cerr << messages::Format(_("schallwarte --headless: unknown argument '%s' "
                                            "(usage: schallwarte --headless [--port N] "
                                            "[--threshold DB])\n"),
                                          arg.c_str());
            return std::nullopt;
        }
        if (i + 1 >= argc) {
            std::cerr << messages::Format(_("schallwarte --headless: %s needs a value\n"),
                                          arg.c_str());
            return std::nullopt;
        }
        const std::string value = argv[++i];
        // The same range as the key's.
        const bool port = arg == "--port";
        const settings::Key &key =
            port ? settings::KeyOf("meter", "port") : settings::KeyOf("trigger", "threshold");
        if (!settings::Refusal(key, value).empty()) {
            std::cerr << messages::Format(
                port ? _("schallwarte --headless: --port takes a port number from %d to %d, not "
                         "'%s'\n")
                     : _("schallwarte --headless: --threshold takes a whole number of dB(A) from "
                         "%d to %d, not '%s'\n"),
                int(key.min), int(key.max), value.c_str());
            return std::nullopt;
        }
        if (port)
            options.port = value;
        else
            options.threshold = std::stoi(value);
    }
    return options;
}

bool EnterDirectory(const std::string &directory) {
    std::string why;
    if (EnterStorageDirectory(directory, why))
        return true;
    Say(Level::Error, why);
    return false;
}

std::string Here() {
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    return error ? std::string(".") : here.string();
}

// The termination signals as a descriptor the tick's wait can watch.
int TerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, signal);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits until `until` or a termination signal; returns the signal or 0.
int WaitForTick(int signals, Steady::time_point until) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now());
        pollfd p{signals, POLLIN, 0};
        const int n = poll(&p, 1, int(std::max<long long>(0, left.count())));
        if (n > 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == sizeof info)
                return int(info.ssi_signo);
        }
        if (n == 0 || (n < 0 && errno != EINTR))
            return 0;
    }
}

// The tick's time on the steady clock: due every kTick, late ticks dropped
// by the session rather than run in a burst.
class SteadyTicker : public Ticker {
  public:
    Steady::time_point Next() const { return next_; }
    void Advance() { next_ += kTick; }
    bool Overdue() override { return Steady::now() >= next_; }
    void Restart() override { next_ = Steady::now() + kTick; }

  private:
    Steady::time_point next_ = Steady::now() + kTick;
};

// The session's changes as log lines.
class HeadlessWords : public SessionEvents {
  public:
    void SpaceLow(uint64_t freeBytes, uint64_t minFreeBytes) override {
        Say(Level::Warning,
            messages::Format(_("disk nearly full (%s free, %s kept free): no new recording "
                               "until there is room again"),
                             Mb(freeBytes).c_str(), Mb(minFreeBytes).c_str()));
    }
    void SpaceBack(uint64_t freeBytes) override {
        Say(Level::Notice, messages::Format(_("disk space back (%s free): recording again"),
                                            Mb(freeBytes).c_str()));
    }
    void MeterProblem(const std::string &problem) override {
        if (!problem.empty())
            Say(Level::Warning, problem);
    }

  private:
    static std::string Mb(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }
};

class Headless {
  public:
    Headless(const Options &options, Assembly &parts)
        : form_(options.port, options.threshold), parts_(parts),
          session_(form_, parts.Media(), parts.TheMeter(), parts.Time(), parts.Events(), ticker_,
                   {kReopenEveryTicks, kLaeqWindowMs[2]}) {
        log_.ExplainPortFailures(
            [&parts](const std::string &spec) { return parts.WhyPortFailed(spec).log; });
        parts.Tell(log_);
        parts.ShareLevels(session_.Levels());
        session_.GuardSpace(disk_, options.minFreeMb);
        session_.Watch(words_);
    }

    int Run(int signals) {
        session_.Start();
        ContinueNumberingAfter(session_.State(), parts_.HighestRecordedNumber());
        session_.Run(UpdateThreshold); // the threshold given, as the scroll bar would
        ticker_.Restart();             // the first tick one interval after the start
        for (;;) {
            if (const int signal = WaitForTick(signals, ticker_.Next())) {
                Say(Level::Notice, messages::Format(_("stopping on %s"), strsignal(signal)));
                break;
            }
            ticker_.Advance();
            session_.Tick();
        }
        session_.End();
        parts_.Close();
        return 0;
    }

  private:
    HeadlessForm form_;
    Assembly &parts_;
    SteadyTicker ticker_;
    WorkingDirectoryDisk disk_;
    HeadlessWords words_;
    LogJournal log_;
    Session session_;
};

} // namespace

int HeadlessCommand(int argc, char **argv) {
    // A log stream closed by its reader (`| head`) costs the log lines, not
    // the monitor: writes fail with EPIPE and are dropped.
    std::signal(SIGPIPE, SIG_IGN);
    auto file = settings::Settings::Load(settings::DefaultPath(), std::cerr);
    auto options = ReadOptions(file, argc, argv);
    if (!options)
        return 2;
    if (!EnterDirectory(options->directory))
        return 1;
    const int signals = TerminationSignals();
    if (signals < 0) {
        Say(Level::Error,
            messages::Format(_("cannot watch for signals: %s"), std::strerror(errno)));
        return 1;
    }
    const std::string here = Here();
    Say(Level::Notice, messages::Format(_("monitoring in %s, port %s, threshold %d dB(A)"),
                                        here.c_str(), options->port.c_str(), options->threshold));
    // The record's lines come prefixed with the program's name already.
    Assembly parts(file, here, std::cerr, [](const std::string &line) {
        const std::string prefix = "schallwarte: ";
        Say(Level::Warning, line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    });
    file.ReportUnknownKeys();
    Headless monitor(*options, parts);
    return monitor.Run(signals);
}
