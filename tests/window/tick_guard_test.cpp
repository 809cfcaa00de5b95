// No tick runs while another operation runs: inside the message box's own
// loop ticks are dropped, and after a playback that held the thread the
// overdue tick is dropped too. The first tick comes one interval after creation.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "rig.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kBoxOpenFor = kTick * 26 / 10; // more than two ticks
constexpr auto kPlayback = kTick * 24 / 10;
constexpr auto kResume = kTick * 4; // generous wait for a tick to come back
const qint64 kNoTickBeforeMs = (kTick * 8 / 10).count();
const qint64 kEarliestFirstTickMs = (kTick * 9 / 10).count(); // coarse timers may come early
// After a dropped tick the next one is about a full interval away.
const qint64 kShortestGapMs = (kTick * 6 / 10).count();

struct BoxSeen {
    bool shown = false;
    bool windowVisible = true;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    int pollsWhileOpen = -1;
    QStringList callsFromClickWhileOpen;
};

// Looks at the box after a while, clicks Command1 behind its back, then OK.
void InspectBoxLater(Rig &rig, BoxSeen &seen) {
    const int pollsAtOpen = rig.polls();
    QTimer::singleShot(kBoxOpenFor, [&rig, &seen, pollsAtOpen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen = {true,
                rig.form->isVisible(),
                box->text(),
                box->windowTitle(),
                box->icon(),
                box->standardButtons(),
                rig.polls() - pollsAtOpen,
                {}};
        const int before = int(rig.journal.calls.size());
        rig.control<QPushButton>("Command1")->click();
        seen.callsFromClickWhileOpen = rig.journal.calls.mid(before);
        box->button(QMessageBox::Ok)->click();
    });
}
} // namespace

class TickGuardTest : public QObject {
    Q_OBJECT

  private slots:
    void messageBoxHoldsTicks_data();
    void messageBoxHoldsTicks();
    void playbackDropsOverdueTick();
    void firstTickOneIntervalAfterCreation();
};

void TickGuardTest::messageBoxHoldsTicks_data() {
    QTest::addColumn<bool>("atLoad");
    QTest::newRow("Load") << true;
    QTest::newRow("Command5") << false;
}

void TickGuardTest::messageBoxHoldsTicks() {
    QFETCH(bool, atLoad);
    Rig rig;
    if (!atLoad)
        rig.start();
    rig.serial.openResult = 0;
    BoxSeen seen;
    InspectBoxLater(rig, seen);

    if (atLoad)
        rig.form->Load();
    else
        QTest::mouseClick(rig.control("Command5"), Qt::LeftButton);

    QVERIFY(seen.shown);
    QCOMPARE(seen.text, QString("Schnittstelle nicht verfügbar"));
    QCOMPARE(seen.title, QString("Schallwarte"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(seen.pollsWhileOpen, 0);
    QCOMPARE(seen.callsFromClickWhileOpen, QStringList());
    QCOMPARE(seen.windowVisible, !atLoad); // at start-up the box comes before the window
    // The operation went on after the box: the control lines come last.
    QCOMPARE(rig.journal.withoutPolls().mid(1, 2), (QStringList{"DTR 1", "RTS 1"}));
    // And the ticks come back.
    const int polls = rig.polls();
    QTRY_VERIFY_WITH_TIMEOUT(rig.polls() > polls, int(kResume.count()));
}

void TickGuardTest::playbackDropsOverdueTick() {
    Rig rig;
    rig.start();
    QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
    QTest::mouseClick(rig.control("Command3"), Qt::LeftButton); // enables play
    rig.media.playTime = kPlayback;

    QTest::mouseClick(rig.control("Command4"), Qt::LeftButton);

    const qint64 ended = rig.media.playEndedAt;
    QVERIFY(ended > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.journal.pollTimes.isEmpty() &&
                                 rig.journal.pollTimes.last() >= ended,
                             int(kResume.count()));
    qint64 firstAfter = -1;
    for (qint64 at : rig.journal.pollTimes)
        if (at >= ended && firstAfter < 0)
            firstAfter = at;
    QVERIFY2(firstAfter - ended >= kShortestGapMs,
             qPrintable(QString("a tick %1 ms after playback").arg(firstAfter - ended)));
}

void TickGuardTest::firstTickOneIntervalAfterCreation() {
    Rig rig; // its clock started before the window was created
    rig.form->Load();
    rig.show();
    auto *level = rig.control<QLineEdit>("Text2");
    QTest::qWait(int(kNoTickBeforeMs - rig.journal.clock.elapsed()));

    QCOMPARE(rig.polls(), 0);
    QCOMPARE(level->text(), QString("0"));

    QTRY_VERIFY_WITH_TIMEOUT(rig.polls() >= 1, int(kResume.count()));
    QVERIFY(rig.journal.pollTimes.first() >= kEarliestFirstTickMs);
    QCOMPARE(level->text(), QString("   80 dB(A)"));
}

QTEST_MAIN(TickGuardTest)
#include "tick_guard_test.moc"
