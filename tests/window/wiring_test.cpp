// Each event of the window runs its one operation of the core, and nothing
// else reaches the devices.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include "rig.h"

namespace {
// Steps a row can take: "load", "tick", "close", "click CommandN",
// "type TEXT into NAME", "scroll VALUE".
void Step(Rig &rig, const QString &step) {
    const QStringList words = step.split(' ');
    if (step == "load") {
        rig.form->Load();
    } else if (step == "tick") {
        const int before = rig.polls();
        QTRY_VERIFY_WITH_TIMEOUT(rig.polls() > before, int(4 * kTick.count()));
    } else if (step == "close") {
        rig.form->close();
    } else if (words[0] == "click") {
        QTest::mouseClick(rig.control(words[1].toUtf8()), Qt::LeftButton);
    } else if (words[0] == "type") {
        auto *edit = rig.control<QLineEdit>(words[3].toUtf8());
        edit->selectAll();
        for (QChar typed : words[1]) // keyClicks knows only ASCII
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(typed),
                                Qt::NoModifier);
    } else if (words[0] == "scroll") {
        rig.control<QScrollBar>("HScroll1")->setValue(words[1].toInt());
    } else {
        qFatal("unknown step %s", qPrintable(step));
    }
}

QString Shown(Rig &rig, const QString &name) {
    if (name == "Form1")
        return rig.form->windowTitle();
    QWidget *control = rig.control(name.toUtf8());
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return edit->text();
    if (auto *button = qobject_cast<QPushButton *>(control))
        return button->text();
    return qobject_cast<QLabel *>(control)->text();
}

QString Enabled(Rig &rig) {
    QString flags;
    for (const char *name : {"Command1", "Command2", "Command3", "Command4"})
        flags += rig.control(name)->isEnabled() ? '1' : '0';
    return flags;
}
} // namespace

class WiringTest : public QObject {
    Q_OBJECT

  private slots:
    void events_data();
    void events();
};

void WiringTest::events_data() {
    QTest::addColumn<QStringList>("before"); // steps whose calls are not checked
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("reading");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("shows");
    QTest::addColumn<QString>("buttons"); // Command1..4 enabled after the step

    const QStringList none;
    const QStringList open = {"OPENCOM COM1:19200,N,8,1", "DTR 1", "RTS 1"};
    const QStringList start = {"open new type waveaudio alias capture", "record capture"};
    const QStringList stop = {"stop capture", "save capture Laerm-1.wav", "close capture"};

    QTest::newRow("load") << none << "load" << 210 << open + QStringList{"TIMEINIT"} << "Text2"
                          << "0"
                          << "1000";
    QTest::newRow("Command5") << QStringList{"load"} << "click Command5" << 210 << open << "Text1"
                              << "1"
                              << "1000";
    QTest::newRow("Command5 after typing 12")
        << QStringList{"load", "type 12 into Text1"} << "click Command5" << 210
        << QStringList{"OPENCOM COM12:19200,N,8,1", "DTR 1", "RTS 1"} << "Text1"
        << "12"
        << "1000";
    QTest::newRow("Command5 after typing ü")
        << QStringList{"load", "type ü into Text1"} << "click Command5" << 210
        << QStringList{"OPENCOM COMü:19200,N,8,1", "DTR 1", "RTS 1"} << "Text1"
        << "ü"
        << "1000";
    QTest::newRow("typing alone") << QStringList{"load"} << "type 7 into Text1" << 210 << none
                                  << "Text1"
                                  << "7"
                                  << "1000";
    QTest::newRow("tick") << QStringList{"load"} << "tick" << 214
                          << QStringList{"SENDBYTE 48", "READBYTE"} << "Text2"
                          << "   82 dB(A)"
                          << "1000";
    QTest::newRow("tick over typed level") << QStringList{"load", "type 99 into Text2"} << "tick"
                                           << 0 << QStringList{"SENDBYTE 48", "READBYTE"} << "Text2"
                                           << "  -25 dB(A)"
                                           << "1000";
    QTest::newRow("Command1") << QStringList{"load"} << "click Command1" << 210 << start << "Form1"
                              << "Schallwarte  Laerm-1.wav"
                              << "0110";
    QTest::newRow("Command2 pauses") << QStringList{"load", "click Command1"} << "click Command2"
                                     << 210 << QStringList{"pause capture"} << "Command2"
                                     << "Aufnahme Weiter"
                                     << "0100";
    QTest::newRow("Command2 resumes")
        << QStringList{"load", "click Command1", "click Command2"} << "click Command2" << 210
        << QStringList{"record capture"} << "Command2"
        << "Aufnahme Pause"
        << "0110";
    QTest::newRow("Command3") << QStringList{"load", "click Command1"} << "click Command3" << 210
                              << stop << "Form1"
                              << "Schallwarte  Laerm-1.wav"
                              << "1001";
    QTest::newRow("Command4") << QStringList{"load", "click Command1", "click Command3"}
                              << "click Command4" << 210 << QStringList{"play Laerm-1.wav 0"}
                              << "Command4"
                              << "Aufnahme apspielen"
                              << "1001";
    QTest::newRow("scroll") << QStringList{"load"} << "scroll 85" << 210 << none << "Label1"
                            << " 85 dB(A)"
                            << "1000";
    QTest::newRow("close") << QStringList{"load"} << "close" << 210 << QStringList{"CLOSECOM"}
                           << "Form1"
                           << "Schallwarte"
                           << "1000";
    QTest::newRow("close while recording") << QStringList{"load", "click Command1"} << "close"
                                           << 210 << stop + QStringList{"CLOSECOM"} << "Form1"
                                           << "Schallwarte  Laerm-1.wav"
                                           << "1001";
}

void WiringTest::events() {
    QFETCH(QStringList, before);
    QFETCH(QString, step);
    QFETCH(int, reading);
    QFETCH(QStringList, calls);
    QFETCH(QString, control);
    QFETCH(QString, shows);
    QFETCH(QString, buttons);

    Rig rig;
    rig.show();
    for (const QString &earlier : before)
        Step(rig, earlier);
    rig.serial.reading = int16_t(reading);
    rig.journal.calls.clear();

    Step(rig, step);

    if (step == "tick")
        QCOMPARE(rig.journal.calls.mid(0, calls.size()), calls);
    else
        QCOMPARE(rig.journal.withoutPolls(), calls);
    QCOMPARE(Shown(rig, control), shows);
    QCOMPARE(Enabled(rig), buttons);
}

QTEST_MAIN(WiringTest)
#include "wiring_test.moc"
