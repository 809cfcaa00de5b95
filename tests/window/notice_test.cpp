// The notice line below the buttons and holding the recordings: what the
// program shows and does when the record or the disk is in trouble.
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "rig.h"

class NoticeTest : public QObject {
    Q_OBJECT

  private slots:
    void noticeAppearsBelowTheButtonsOnlyWhileThereIsOne() {
        Rig rig;
        rig.start();
        QVERIFY(!rig.form->findChild<QLabel *>("Notice"));
        rig.form->SetNotice(Form1::Notice::Disk, "Speicher fast voll: keine neue Aufnahme");
        auto *notice = rig.form->findChild<QLabel *>("Notice");
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->text(), QString::fromUtf8("Speicher fast voll: keine neue Aufnahme"));
        // In the spare strip: below the lowest buttons, inside the window.
        const QRect buttons = rig.control("Command3")->geometry();
        QVERIFY(notice->geometry().top() >= buttons.bottom());
        QVERIFY(rig.form->rect().contains(notice->geometry()));
        QVERIFY(notice->fontMetrics().horizontalAdvance(notice->text()) <= notice->width());
        rig.form->SetNotice(Form1::Notice::Disk, "");
        QVERIFY(!notice->isVisible());
    }

    // Every condition that holds is named, and the line goes only when none
    // holds any more; the tooltip has each one's detail on a line of its own.
    void noticeNamesEveryConditionThatHolds_data() {
        QTest::addColumn<QStringList>("steps"); // +Record, +Disk, -Record, -Disk
        QTest::addColumn<QString>("line");      // "" when hidden
        QTest::addColumn<QString>("tooltip");
        const QString record = "Protokoll unterbrochen", disk = "Speicher fast voll";
        const QString recordDetail = "record: disk full", diskDetail = "disk: 12 MB";
        QTest::newRow("record") << QStringList{"+Record"} << record << recordDetail;
        QTest::newRow("both") << QStringList{"+Record", "+Disk"} << record + "; " + disk
                              << recordDetail + "\n" + diskDetail;
        QTest::newRow("both, disk first") << QStringList{"+Disk", "+Record"} << record + "; " + disk
                                          << recordDetail + "\n" + diskDetail;
        QTest::newRow("record recovers, disk still low")
            << QStringList{"+Record", "+Disk", "-Record"}
            << "Speicher fast voll: keine neue Aufnahme" << diskDetail;
        QTest::newRow("disk back, record still broken")
            << QStringList{"+Record", "+Disk", "-Disk"} << record << recordDetail;
        QTest::newRow("both gone")
            << QStringList{"+Record", "+Disk", "-Disk", "-Record"} << QString() << QString();
    }
    void noticeNamesEveryConditionThatHolds() {
        QFETCH(QStringList, steps);
        QFETCH(QString, line);
        QFETCH(QString, tooltip);
        Rig rig;
        rig.start();
        for (const QString &step : steps) {
            const bool on = step.startsWith('+');
            if (step.endsWith("Record"))
                rig.form->SetNotice(Form1::Notice::Record, on ? "Protokoll unterbrochen" : "",
                                    "record: disk full");
            else
                rig.form->SetNotice(Form1::Notice::Disk,
                                    on ? "Speicher fast voll: keine neue Aufnahme" : "",
                                    "disk: 12 MB");
        }
        auto *notice = rig.form->findChild<QLabel *>("Notice");
        QVERIFY(notice);
        QCOMPARE(notice->isVisible(), !line.isEmpty());
        if (!line.isEmpty()) {
            QCOMPARE(notice->text(), line);
            QVERIFY(notice->fontMetrics().horizontalAdvance(notice->text()) <= notice->width());
        }
        QCOMPARE(rig.form->toolTip(), tooltip);
    }

    void holdingStopsARecordingAndKeepsTheNextFromStarting() {
        Rig rig;
        rig.start();
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        QVERIFY(rig.control("Command3")->isEnabled());
        rig.journal.calls.clear();
        rig.form->HoldRecordings(true);
        QVERIFY(rig.journal.calls.contains("stop capture"));
        QVERIFY(rig.journal.calls.contains("save capture Laerm-1.wav"));
        QVERIFY(!rig.control("Command3")->isEnabled());

        rig.journal.calls.clear();
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        QVERIFY(!rig.journal.calls.contains("record capture"));
        QVERIFY(!rig.control("Command3")->isEnabled());

        rig.form->HoldRecordings(false);
        QVERIFY(rig.control("Command1")->isEnabled());
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        QVERIFY(rig.journal.calls.contains("record capture"));
    }

    // A start that would do nothing is not offered while held, also after
    // the stop the hold made; it comes back with the room.
    void startIsDisabledWhileHeld() {
        Rig rig;
        rig.start();
        QVERIFY(rig.control("Command1")->isEnabled());
        rig.form->HoldRecordings(true);
        QVERIFY(!rig.control("Command1")->isEnabled());
        rig.form->HoldRecordings(false);
        QVERIFY(rig.control("Command1")->isEnabled());
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton); // recording
        rig.form->HoldRecordings(true); // its stop enables Start for the core
        QVERIFY(!rig.control("Command1")->isEnabled());
        QVERIFY(rig.control("Command4")->isEnabled());
        rig.form->HoldRecordings(false);
        QVERIFY(rig.control("Command1")->isEnabled());
    }

    // The hold comes while "Open COM"'s box is open, inside another
    // operation: the recording is stopped once that operation has ended.
    void holdDuringAnotherOperationStopsWhenItEnds() {
        Rig rig;
        rig.start();
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        rig.serial.openResult = 0; // the box "Schnittstelle nicht verfügbar"
        rig.journal.calls.clear();
        bool stoppedWhileOpen = true;
        QTimer::singleShot(50, rig.form, [&] {
            rig.form->HoldRecordings(true);
            stoppedWhileOpen = rig.journal.calls.contains("stop capture");
            QTimer::singleShot(50, rig.form, [&] {
                if (auto *box = rig.form->findChild<QMessageBox *>("Message"))
                    box->accept();
            });
        });
        QTest::mouseClick(rig.control("Command5"), Qt::LeftButton); // returns with the box
        QVERIFY(!stoppedWhileOpen);
        QVERIFY(rig.journal.calls.contains("save capture Laerm-1.wav"));
        QVERIFY(!rig.control("Command3")->isEnabled());
        QVERIFY(!rig.control("Command1")->isEnabled());
    }
};

QTEST_MAIN(NoticeTest)
#include "notice_test.moc"
