// SIGTERM, SIGINT and SIGHUP close the window the way its close button does:
// Unload runs, and a recording in progress is saved first.
#include <csignal>

#include <QMessageBox>
#include <QTimer>

#include "rig.h"
#include "signal_close.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kBoxSettles = 300ms;
}

class SignalTest : public QObject {
    Q_OBJECT

  private slots:
    void signalCloses_data();
    void signalCloses();
};

void SignalTest::signalCloses_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("during");
    QTest::addColumn<QStringList>("calls");

    const QStringList save = {"stop capture", "save capture Laerm-1.wav", "close capture"};
    QTest::newRow("SIGTERM idle") << SIGTERM << "idle" << QStringList{"CLOSECOM"};
    QTest::newRow("SIGINT idle") << SIGINT << "idle" << QStringList{"CLOSECOM"};
    QTest::newRow("SIGHUP idle") << SIGHUP << "idle" << QStringList{"CLOSECOM"};
    QTest::newRow("SIGTERM recording") << SIGTERM << "recording" << save + QStringList{"CLOSECOM"};
    QTest::newRow("SIGTERM message box")
        << SIGTERM << "message box" << QStringList{"DTR 1", "RTS 1", "CLOSECOM"};
}

void SignalTest::signalCloses() {
    QFETCH(int, signal);
    QFETCH(QString, during);
    QFETCH(QStringList, calls);
    Rig rig;
    CloseOnTerminationSignals(*rig.form);
    rig.start();
    if (during == "recording")
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
    rig.journal.calls.clear();

    if (during == "message box") {
        rig.serial.openResult = 0;
        bool boxWasOpen = false;
        QTimer::singleShot(kBoxSettles, [&] {
            boxWasOpen = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            raise(signal);
        });
        QTest::mouseClick(rig.control("Command5"), Qt::LeftButton); // returns when the box goes
        QVERIFY(boxWasOpen);
        calls.prepend("OPENCOM COM1:19200,N,8,1");
    } else {
        raise(signal);
    }

    QTRY_VERIFY_WITH_TIMEOUT(rig.form->Unloaded(), 2000);
    QVERIFY(!rig.form->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(rig.journal.withoutPolls(), calls);
}

QTEST_MAIN(SignalTest)
#include "signal_test.moc"
