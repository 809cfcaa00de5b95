// The notice line below the buttons and holding the recordings: what the
// program shows and does when the record or the disk is in trouble.
#include <QLabel>
#include <QPushButton>

#include "rig.h"

class NoticeTest : public QObject {
    Q_OBJECT

  private slots:
    void noticeAppearsBelowTheButtonsOnlyWhileThereIsOne() {
        Rig rig;
        rig.start();
        QVERIFY(!rig.form->findChild<QLabel *>("Notice"));
        rig.form->ShowNotice("Speicher fast voll: keine neue Aufnahme");
        auto *notice = rig.form->findChild<QLabel *>("Notice");
        QVERIFY(notice && notice->isVisible());
        QCOMPARE(notice->text(), QString::fromUtf8("Speicher fast voll: keine neue Aufnahme"));
        // In the spare strip: below the lowest buttons, inside the window.
        const QRect buttons = rig.control("Command3")->geometry();
        QVERIFY(notice->geometry().top() >= buttons.bottom());
        QVERIFY(rig.form->rect().contains(notice->geometry()));
        QVERIFY(notice->fontMetrics().horizontalAdvance(notice->text()) <= notice->width());
        rig.form->ShowNotice("");
        QVERIFY(!notice->isVisible());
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
        QTest::mouseClick(rig.control("Command1"), Qt::LeftButton);
        QVERIFY(rig.journal.calls.contains("record capture"));
    }
};

QTEST_MAIN(NoticeTest)
#include "notice_test.moc"
