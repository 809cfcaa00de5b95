// The window's side on the desktop, told everything the core does: the tray's
// tooltip, a notification for each recording saved, and why the meter's port
// did not open, on stderr, in the notice line and in the tooltip.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "devices.h"
#include "port_cause.h"
#include "settings.h"

class Assembly;
class DesktopNotifier;
class LevelHistory;
class Form1;
class TrayIcon;

class DesktopJournal : public Journal {
  public:
    using Why = std::function<PortCause(const std::string &spec)>;
    // tray and notifier may be null (turned off).
    DesktopJournal(Form1 &form, TrayIcon *tray, DesktopNotifier *notifier, Why why);

    void ReadingTaken(int64_t t, const Reading &reading) override;
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override;
    void RecordingPaused(int64_t) override {}
    void RecordingResumed(int64_t) override {}
    void RecordingEnded(const RecordingSummary &recording) override;
    void PortOpened(int64_t t, const std::string &spec, bool opened) override;
    void ThresholdChanged(int64_t, int) override {}

    // Once per clock half-hour, a notification when its sound energy has
    // passed what 30 minutes at the venue's limit hold (the Pegelampel's
    // "Grenze überschritten"), looked at every 10 s of readings. history
    // must be told each reading before this journal is.
    void WatchVenueLimit(const LevelHistory &history, double correction);

  private:
    void CheckVenueLimit(int64_t t);

    const LevelHistory *history_ = nullptr;
    double correction_ = 0;
    int readings_ = 0;
    int64_t notifiedHalfHour_ = -1;
    Form1 &form_;
    TrayIcon *tray_;
    DesktopNotifier *notifier_;
    Why why_;
};

// The text of a saved recording's notification: its file and figures.
std::string SavedRecordingText(const RecordingSummary &recording);

// A notification for each condition of the notice line as it begins to
// hold (the record or the disk in trouble); the port's box says it already.
void NotifyNotices(Form1 &form, DesktopNotifier &notifier);

// [desktop] tray and [desktop] notifications, both on unless set false.
struct DesktopSettings {
    bool tray = true;
    bool notifications = true;
};
DesktopSettings ReadDesktopSettings(settings::Settings &file);

// All of it for one window, from its start to its end: the tray icon (with
// "Markieren": a note in the record at that moment), the notifications (a
// recording saved, the record or the disk in trouble), the port's cause, and
// "Mikrofon" where the microphone is the meter.
class Desktop {
  public:
    Desktop(Form1 &form, Assembly &parts, const DesktopSettings &wanted,
            const std::string &directory);
    ~Desktop();

    TrayIcon *Tray() const { return tray_.get(); }
    // A notification when a half-hour's LAeq crosses the venue's limit.
    void WatchVenueLimit(const LevelHistory &history, double correction);

  private:
    void Mark();

    Form1 &form_;
    std::string database_;
    std::unique_ptr<TrayIcon> tray_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<DesktopJournal> journal_;
};
