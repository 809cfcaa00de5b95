// Desktop notifications: the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus, over Qt D-Bus.
#pragma once

#include <QString>

class DesktopNotifier {
  public:
    // Sends nothing when off, or where no session bus is named
    // (DBUS_SESSION_BUS_ADDRESS): no bus is started for it.
    explicit DesktopNotifier(bool on);

    bool Available() const { return on_; }
    // One notification; `urgent` for trouble. Returns at once: the answer is
    // not waited for, and a desktop without the service loses nothing.
    void Notify(const QString &summary, const QString &body, bool urgent = false);

  private:
    bool on_;
};
