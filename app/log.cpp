#include "log.h"

#include <cstdio>
#include <cstdlib>

#include "devices.h"

namespace logline {
void Say(Level level, const std::string &text) {
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    if (journal)
        std::fprintf(stderr, "<%d>%s\n", int(level), text.c_str());
    else
        std::fprintf(stderr, "schallwarte: %s\n", text.c_str());
    if (std::fflush(stderr) != 0 || std::ferror(stderr))
        std::clearerr(stderr); // dropped; the next line tries again
}
} // namespace logline

namespace {
using logline::Level;
using logline::Say;

std::string Fixed(double value, const char *unit) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}
std::string Db(double level) {
    return Fixed(level, "dB(A)");
}
std::string Seconds(int64_t ms) {
    return Fixed(double(ms) / 1000.0, "s");
}
} // namespace

void LogJournal::ReadingTaken(int64_t, const Reading &reading) {
    if (!reading.level) {
        if (++silent_ == kLostAfter)
            Say(Level::Warning, "meter lost: no answer on " + lastSpec_ + " for " +
                                    std::to_string(kLostAfter) + " readings");
        return;
    }
    if (silent_ >= kLostAfter)
        Say(Level::Notice, "meter back: " + Db(*reading.level));
    silent_ = 0;
}

void LogJournal::RecordingStarted(int64_t, const std::string &file, Trigger trigger,
                                  int threshold) {
    startedAs_ = file;
    Say(Level::Notice, "recording started: " + file + " (" +
                           (trigger == Trigger::Automatic ? "automatic" : "by hand") +
                           ", threshold " + std::to_string(threshold) + " dB(A))");
}

void LogJournal::RecordingPaused(int64_t) {
    Say(Level::Info, "recording paused");
}

void LogJournal::RecordingResumed(int64_t) {
    Say(Level::Info, "recording resumed");
}

void LogJournal::RecordingEnded(const RecordingSummary &r) {
    std::string figures = Seconds(r.ended - r.started);
    if (r.readings > 0)
        figures += ", LAmax " + Db(r.lmax) + ", LAeq " + Db(r.laeq);
    // A start during the recording (the count passing 4 again) names the
    // running recording anew; the file is saved under the newest name.
    if (!startedAs_.empty() && startedAs_ != r.file)
        figures += ", started as " + startedAs_;
    if (r.saved && r.silent)
        Say(Level::Warning, "recording saved: " + r.file + " (" + figures +
                                "), but the input delivered no audio: the file is silence");
    else if (r.saved)
        Say(Level::Notice, "recording saved: " + r.file + " (" + figures + ")");
    else
        Say(Level::Error, "recording NOT saved as " + r.file + " (" + figures +
                              "); a hidden .Laerm-capture-*.wav file may hold it");
}

void LogJournal::PortOpened(int64_t, const std::string &spec, bool opened) {
    // Reopening every few seconds while the meter is away: say only what changed.
    const int result = opened ? 1 : 0;
    if (result == lastPortResult_ && spec == lastSpec_)
        return;
    lastPortResult_ = result;
    lastSpec_ = spec;
    if (opened)
        Say(Level::Notice, "port " + spec + " opened");
    else
        Say(Level::Error, "port " + spec + " not available (" + kPortMessage + ")" +
                              (why_ ? ": " + why_(spec) : std::string()));
}

void LogJournal::ThresholdChanged(int64_t, int threshold) {
    Say(Level::Info, "threshold " + std::to_string(threshold) + " dB(A)");
}
