// The window's side on the desktop: notifications sent to a real session bus
// (a private dbus-daemon) where a small listener takes the freedesktop
// notification service's name, the tray's tooltip, and the port's cause in
// the notice line and the tooltip.
#include <QAction>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "../window/rig.h"
#include "desktop.h"
#include "journal_fanout.h"
#include "level_history.h"
#include "level_light.h"
#include "notifier.h"
#include "tray.h"

// Stands in for the desktop's notification daemon: keeps every Notify.
class NotificationListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Call {
        QString app, icon, summary, body;
        QVariantMap hints;
        int timeout = 0;
    };
    QList<Call> calls;

  public slots:
    uint Notify(const QString &app, uint, const QString &icon, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int timeout) {
        calls << Call{app, icon, summary, body, hints, timeout};
        return uint(calls.size());
    }
    QStringList GetCapabilities() { return {"body"}; }
};

class DesktopTest : public QObject {
    Q_OBJECT

    QProcess bus_;
    NotificationListener listener_;

    // Waits until the listener holds `count` calls.
    bool received(int count) {
        return QTest::qWaitFor([&] { return listener_.calls.size() >= count; }, 10000);
    }

  private slots:
    void initTestCase() {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(bus_.waitForStarted(10000), "dbus-daemon did not start (package dbus-daemon)");
        QVERIFY(QTest::qWaitFor([&] { return bus_.canReadLine(); }, 10000));
        const QByteArray address = bus_.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QDBusConnection listening = QDBusConnection::connectToBus(QString(address), "listener");
        QVERIFY(listening.isConnected());
        QVERIFY(listening.registerObject("/org/freedesktop/Notifications", &listener_,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(listening.registerService("org.freedesktop.Notifications"));
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus("listener");
        bus_.terminate();
        QVERIFY(bus_.waitForFinished(10000));
    }
    void init() { listener_.calls.clear(); }

    void notificationCarriesTheProgramAndItsUrgency() {
        DesktopNotifier notifier(true);
        QVERIFY(notifier.Available());
        notifier.Notify("Aufnahme gespeichert", "Laerm-3.wav: 4.0 s");
        notifier.Notify("Protokoll unterbrochen", "disk full", true);
        QVERIFY(received(2));
        const auto &saved = listener_.calls[0], &trouble = listener_.calls[1];
        QCOMPARE(saved.app, QString("Schallwarte"));
        QCOMPARE(saved.icon, QString("de.schallwarte.Schallwarte"));
        QCOMPARE(saved.summary, QString("Aufnahme gespeichert"));
        QCOMPARE(saved.body, QString("Laerm-3.wav: 4.0 s"));
        QCOMPARE(saved.timeout, -1);
        // Urgency as the notification specification has it: 1 normal, 2 critical.
        QCOMPARE(saved.hints.value("urgency").toInt(), 1);
        QCOMPARE(trouble.hints.value("urgency").toInt(), 2);
        QCOMPARE(saved.hints.value("desktop-entry").toString(),
                 QString("de.schallwarte.Schallwarte"));
    }

    // Off, or with no session bus named, nothing is sent; what comes after
    // on the same bus arrives alone, so nothing was sent before it.
    void offOrWithoutABusNothingIsSent_data() {
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("bus");
        QTest::newRow("[desktop] notifications = false") << false << true;
        QTest::newRow("no session bus") << true << false;
    }
    void offOrWithoutABusNothingIsSent() {
        QFETCH(bool, on);
        QFETCH(bool, bus);
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!bus)
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        DesktopNotifier silent(on);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(!silent.Available());
        silent.Notify("nicht", "gesendet");
        DesktopNotifier(true).Notify("danach", "");
        QVERIFY(received(1));
        QTest::qWait(100);
        QCOMPARE(listener_.calls.size(), 1);
        QCOMPARE(listener_.calls[0].summary, QString("danach"));
    }

    // Through the core: a recording started and stopped by the buttons is
    // saved, and its notification names the file.
    void aSavedRecordingIsNotified() {
        JournalFanout events;
        Rig rig(&events);
        DesktopNotifier notifier(true);
        DesktopJournal desktop(*rig.form, nullptr, &notifier,
                               [](const std::string &) { return PortCause{}; });
        events.Add(desktop);
        rig.start();
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        QTest::mouseClick(rig.control("Command3"), Qt::LeftButton);
        QVERIFY(received(1));
        QCOMPARE(listener_.calls[0].summary, QString("Aufnahme gespeichert"));
        QVERIFY2(listener_.calls[0].body.startsWith("Laerm-1.wav: "),
                 qPrintable(listener_.calls[0].body));
    }

    void savedRecordingTextNamesFileLengthAndLevels() {
        RecordingSummary recording;
        recording.file = "Laerm-9.wav";
        recording.started = 1000;
        recording.ended = 13500;
        recording.pausedMs = 2500;
        QCOMPARE(SavedRecordingText(recording), std::string("Laerm-9.wav: 10.0 s"));
        recording.readings = 20;
        recording.lmax = 85.5;
        recording.laeq = 81.25;
        QCOMPARE(SavedRecordingText(recording),
                 std::string("Laerm-9.wav: 10.0 s, Lmax 85.5 dB(A), LAeq 81.2 dB(A)"));
    }

    // The record's and the disk's trouble are notified as they begin; the
    // port's box speaks for itself.
    void troubleIsNotifiedWhenItBegins() {
        Rig rig;
        rig.start();
        DesktopNotifier notifier(true);
        NotifyNotices(*rig.form, notifier);
        rig.form->SetNotice(Form1::Notice::Port, "COM1: kein Gerät");
        rig.form->SetNotice(Form1::Notice::Disk, "Speicher fast voll: keine neue Aufnahme",
                            "Speicher fast voll (12 MB frei)");
        rig.form->SetNotice(Form1::Notice::Disk, "Speicher fast voll: keine neue Aufnahme",
                            "Speicher fast voll (11 MB frei)"); // still: not again
        rig.form->SetNotice(Form1::Notice::Record, "Protokoll unterbrochen", "disk I/O error");
        QVERIFY(received(2));
        QTest::qWait(100);
        QCOMPARE(listener_.calls.size(), 2);
        QCOMPARE(listener_.calls[0].summary, QString("Speicher fast voll: keine neue Aufnahme"));
        QCOMPARE(listener_.calls[0].body, QString("Speicher fast voll (12 MB frei)"));
        QCOMPARE(listener_.calls[1].summary, QString("Protokoll unterbrochen"));
        QCOMPARE(listener_.calls[1].hints.value("urgency").toInt(), 2);
    }

    // The venue's limit (DIN 15905-5: LAeq,30min 99 dB(A)) is spent once the
    // half-hour holds more energy than 30 min at 99 dB(A): at 105 dB(A), four
    // times the energy, after 7.5 min. Notified once in that half-hour.
    void venueLimitIsNotifiedOnceAHalfHour_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("correction");
        QTest::addColumn<int>("notifications");
        QTest::newRow("105 dB(A) for 10 min") << 105.0 << 0.0 << 1;
        QTest::newRow("99 dB(A) for 10 min: within") << 99.0 << 0.0 << 0;
        QTest::newRow("99 dB(A) plus 6 dB venue correction") << 99.0 << 6.0 << 1;
    }
    void venueLimitIsNotifiedOnceAHalfHour() {
        QFETCH(double, level);
        QFETCH(double, correction);
        QFETCH(int, notifications);
        Rig rig;
        LevelHistory history;
        DesktopNotifier notifier(true);
        DesktopJournal desktop(*rig.form, nullptr, &notifier,
                               [](const std::string &) { return PortCause{}; });
        desktop.WatchVenueLimit(history, correction);
        const int64_t start = HalfHourStart(1'767'000'000'000);
        const Reading reading = SerialMeter::ReadingOf(int16_t(level * 2 + 50));
        for (int i = 0; i < 1200; ++i) { // 10 minutes of readings, twice a second
            const int64_t t = start + 1000 + i * 500;
            history.ReadingTaken(t, reading);
            desktop.ReadingTaken(t, reading);
        }
        DesktopNotifier(true).Notify("danach", ""); // the last on the bus
        QVERIFY(received(notifications + 1));
        QCOMPARE(listener_.calls.size(), notifications + 1);
        if (notifications) {
            QCOMPARE(listener_.calls[0].summary, QString::fromUtf8("Pegelgrenze überschritten"));
            QVERIFY2(listener_.calls[0].body.contains("dB(A) über 99 dB(A) (DIN 15905-5)"),
                     qPrintable(listener_.calls[0].body));
            QCOMPARE(listener_.calls[0].hints.value("urgency").toInt(), 2);
        }
    }

    void trayTooltipShowsLevelAndRecording_data() {
        QTest::addColumn<QString>("meter");
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("serial meter, idle")
            << "" << 215 << "" << QString::fromUtf8("Schallwarte – 82.5 dB(A)\nkeine Aufnahme");
        QTest::newRow("recording")
            << "" << 220 << "Laerm-4.wav"
            << QString::fromUtf8("Schallwarte – 85.0 dB(A)\nAufnahme läuft: Laerm-4.wav");
        QTest::newRow("no answer")
            << "" << -1 << "" << QString::fromUtf8("Schallwarte – kein Messwert\nkeine Aufnahme");
        QTest::newRow("microphone")
            << "Mikrofon" << 150 << ""
            << QString::fromUtf8("Schallwarte – Mikrofon: 50.0 dB(A)\nkeine Aufnahme");
    }
    void trayTooltipShowsLevelAndRecording() {
        QFETCH(QString, meter);
        QFETCH(int, raw);
        QFETCH(QString, file);
        QFETCH(QString, tooltip);
        Rig rig;
        TrayIcon tray(*rig.form, meter);
        DesktopJournal desktop(*rig.form, &tray, nullptr,
                               [](const std::string &) { return PortCause{}; });
        desktop.ReadingTaken(0, SerialMeter::ReadingOf(int16_t(raw)));
        if (!file.isEmpty())
            desktop.RecordingStarted(0, file.toStdString(), Trigger::Automatic, 80);
        QCOMPARE(tray.ToolTip(), tooltip);
        RecordingSummary ended;
        desktop.RecordingEnded(ended);
        QVERIFY(tray.ToolTip().endsWith("\nkeine Aufnahme"));
    }

    // Clicked through the window: the core's start reaches the tray.
    void trayFollowsTheWindowsRecording() {
        JournalFanout events;
        Rig rig(&events);
        TrayIcon tray(*rig.form, "");
        DesktopJournal desktop(*rig.form, &tray, nullptr,
                               [](const std::string &) { return PortCause{}; });
        events.Add(desktop);
        rig.start();
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        QVERIFY(tray.ToolTip().endsWith(QString::fromUtf8("\nAufnahme läuft: Laerm-1.wav")));
        QTest::mouseClick(rig.control("Command3"), Qt::LeftButton);
        QVERIFY(tray.ToolTip().endsWith("\nkeine Aufnahme"));
        const QStringList actions = {"TrayShow", "TrayHistory", "TrayMark", "TrayQuit"};
        for (const QString &name : actions)
            QVERIFY2(tray.Menu()->findChild<QAction *>(name), qPrintable(name));
    }

    // "Schnittstelle nicht verfügbar" stays the box's text; the notice line
    // and the tooltip say why, and go when the port opens.
    void portCauseInNoticeAndTooltip() {
        JournalFanout events;
        Rig rig(&events);
        DesktopJournal desktop(*rig.form, nullptr, nullptr, [](const std::string &spec) {
            return PortCause{"log", spec.substr(0, 4) + ": keine Berechtigung (dialout)",
                             "Schnittstelle " + spec.substr(0, 4) + ": der Gruppe dialout"};
        });
        events.Add(desktop);
        rig.form->SetToolTipHead("Messgerät: Mikrofon");
        rig.serial.openResult = 0;
        QTimer::singleShot(100, rig.form, [&] {
            auto *box = rig.form->findChild<QMessageBox *>("Message");
            QVERIFY(box);
            QCOMPARE(box->text(), QString::fromUtf8("Schnittstelle nicht verfügbar"));
            box->accept();
        });
        rig.form->Load();
        auto *notice = rig.form->findChild<QLabel *>("Notice");
        QVERIFY(notice);
        QCOMPARE(notice->text(), QString("COM1: keine Berechtigung (dialout)"));
        QCOMPARE(rig.form->toolTip(),
                 QString::fromUtf8("Messgerät: Mikrofon\nSchnittstelle COM1: der Gruppe dialout"));
        rig.serial.openResult = 1;
        QTest::mouseClick(rig.control("Command5"), Qt::LeftButton);
        QVERIFY(!notice->isVisible());
        QCOMPARE(rig.form->toolTip(), QString::fromUtf8("Messgerät: Mikrofon"));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
