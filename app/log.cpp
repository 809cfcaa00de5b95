#include "log.h"

#include <cstdio>
#include <cstdlib>

#include "devices.h"
#include "messages.h"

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
using messages::Format;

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
            Say(Level::Warning, Format(_("meter lost: no answer on %s for %d readings"),
                                       lastSpec_.c_str(), kLostAfter));
        return;
    }
    if (silent_ >= kLostAfter)
        Say(Level::Notice, Format(_("meter back: %s"), Db(*reading.level).c_str()));
    silent_ = 0;
}

void LogJournal::RecordingStarted(int64_t, const std::string &file, Trigger trigger,
                                  int threshold) {
    startedAs_ = file;
    Say(Level::Notice, Format(trigger == Trigger::Automatic
                                  ? _("recording started: %s (automatic, threshold %d dB(A))")
                                  : _("recording started: %s (by hand, threshold %d dB(A))"),
                              file.c_str(), threshold));
}

void LogJournal::RecordingPaused(int64_t) {
    Say(Level::Info, _("recording paused"));
}

void LogJournal::RecordingResumed(int64_t) {
    Say(Level::Info, _("recording resumed"));
}

void LogJournal::RecordingEnded(const RecordingSummary &r) {
    std::string figures = Seconds(r.ended - r.started);
    if (r.readings > 0)
        figures += ", LAmax " + Db(r.lmax) + ", LAeq " + Db(r.laeq);
    // A start during the recording (the count passing 4 again) names the
    // running recording anew; the file is saved under the newest name.
    if (!startedAs_.empty() && startedAs_ != r.file)
        figures += Format(_(", started as %s"), startedAs_.c_str());
    if (r.saved && r.silent)
        Say(Level::Warning, Format(_("recording saved: %s (%s), but the input delivered no "
                                     "audio: the file is silence"),
                                   r.file.c_str(), figures.c_str()));
    else if (r.saved)
        Say(Level::Notice, Format(_("recording saved: %s (%s)"), r.file.c_str(), figures.c_str()));
    else
        Say(Level::Error, Format(_("recording NOT saved as %s (%s); a hidden "
                                   ".Laerm-capture-*.wav file may hold it"),
                                 r.file.c_str(), figures.c_str()));
}

void LogJournal::PortOpened(int64_t, const std::string &spec, bool opened) {
    // Reopening every few seconds while the meter is away: say only what changed.
    const int result = opened ? 1 : 0;
    if (result == lastPortResult_ && spec == lastSpec_)
        return;
    lastPortResult_ = result;
    lastSpec_ = spec;
    if (opened)
        Say(Level::Notice, Format(_("port %s opened"), spec.c_str()));
    else
        Say(Level::Error, Format(_("port %s not available (%s)"), spec.c_str(), kPortMessage) +
                              (why_ ? ": " + why_(spec) : std::string()));
}

void LogJournal::ThresholdChanged(int64_t, int threshold) {
    Say(Level::Info, Format(_("threshold %d dB(A)"), threshold));
}
