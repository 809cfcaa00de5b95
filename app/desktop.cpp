#include "desktop.h"

#include <cstdio>

#include <QDateTime>

#include "form1.h"
#include "level_light.h"
#include "notifier.h"
#include "texts.h"
#include "tray.h"

namespace {
constexpr int kVenueCheckEvery = 20; // readings: 10 s

std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}
} // namespace

std::string SavedRecordingText(const RecordingSummary &recording) {
    const double seconds = double(recording.ended - recording.started - recording.pausedMs) / 1000;
    std::string text = recording.file + ": " + Fixed(seconds) + " s";
    if (recording.readings > 0)
        text +=
            ", Lmax " + Fixed(recording.lmax) + " dB(A), LAeq " + Fixed(recording.laeq) + " dB(A)";
    return text;
}

DesktopJournal::DesktopJournal(Form1 &form, TrayIcon *tray, DesktopNotifier *notifier, Why why)
    : form_(form), tray_(tray), notifier_(notifier), why_(std::move(why)) {}

void DesktopJournal::ReadingTaken(int64_t t, const Reading &reading) {
    if (tray_)
        tray_->ShowLevel(reading.level.value_or(0), reading.level.has_value(),
                         "ACZ"[static_cast<int>(reading.weighting)]);
    if (history_ && notifier_ && ++readings_ % kVenueCheckEvery == 0)
        CheckVenueLimit(t);
}

void DesktopJournal::WatchVenueLimit(const LevelHistory &history, double correction) {
    history_ = &history;
    correction_ = correction;
}

void DesktopJournal::CheckVenueLimit(int64_t t) {
    const LevelLight light = LevelLight::At(history_->Readings(), t, correction_);
    if (!light.spent || light.from == notifiedHalfHour_ || !light.laeq)
        return;
    notifiedHalfHour_ = light.from;
    const QString period = QDateTime::fromMSecsSinceEpoch(light.from).toString("HH:mm") +
                           QString::fromUtf8("–") +
                           QDateTime::fromMSecsSinceEpoch(light.to).toString("HH:mm");
    notifier_->Notify(Tx("Level limit exceeded"),
                      Tx("Half hour %1: LAeq %2 dB(A) above %3 dB(A) (DIN 15905-5)")
                          .arg(period)
                          .arg(*light.laeq, 0, 'f', 1)
                          .arg(LevelLight::kLimit, 0, 'f', 0),
                      true);
}

void DesktopJournal::RecordingStarted(int64_t, const std::string &file, Trigger, int) {
    if (tray_)
        tray_->ShowRecording(file);
}

void DesktopJournal::RecordingEnded(const RecordingSummary &recording) {
    if (tray_)
        tray_->ShowRecording("");
    if (notifier_ && recording.saved)
        notifier_->Notify(Tx("Recording saved"),
                          QString::fromStdString(SavedRecordingText(recording)));
}

void DesktopJournal::PortOpened(int64_t, const std::string &spec, bool opened) {
    if (opened) {
        form_.SetNotice(Form1::Notice::Port, "");
        return;
    }
    const PortCause cause = why_(spec);
    std::fprintf(stderr, _("schallwarte: port %s not available: %s\n"), spec.c_str(),
                 cause.log.c_str());
    form_.SetNotice(Form1::Notice::Port, cause.line, cause.detail);
}

DesktopSettings ReadDesktopSettings(settings::Settings &file) {
    DesktopSettings wanted;
    wanted.tray = file.Flag("desktop", "tray");
    wanted.notifications = file.Flag("desktop", "notifications");
    return wanted;
}

void NotifyNotices(Form1 &form, DesktopNotifier &notifier) {
    QObject::connect(&form, &Form1::NoticeRaised, &form,
                     [&notifier](Form1::Notice which, const QString &line, const QString &detail) {
                         // The port's box says its own; the settings' hints are
                         // the user's own doing, not news.
                         if (which != Form1::Notice::Port && which != Form1::Notice::Settings)
                             notifier.Notify(line, detail, true);
                     });
}
