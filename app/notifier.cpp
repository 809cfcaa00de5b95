#include "notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

#include "devices.h"

DesktopNotifier::DesktopNotifier(bool on)
    : on_(on && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {}

void DesktopNotifier::Notify(const QString &summary, const QString &body, bool urgent) {
    if (!on_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                       "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    QVariantMap hints;
    hints["urgency"] = QVariant::fromValue(uchar(urgent ? 2 : 1)); // critical or normal
    hints["desktop-entry"] = QString("de.schallwarte.Schallwarte");
    call << QString(kAppName) << uint(0) << QString("de.schallwarte.Schallwarte") << summary << body
         << QStringList() << hints << int(-1);
    bus.asyncCall(call);
}
