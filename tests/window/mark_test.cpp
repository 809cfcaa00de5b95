// "Markieren": Ctrl+M or the context menu opens the dialog; saving hands on
// a mark of the moment it opened, with the fields as typed; cancelling
// hands on nothing; the fields hold no more than their limits.
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "mark_dialog.h"
#include "rig.h"

namespace {

struct SetClock : Clock {
    int64_t now = 1'767'263'820'000;
    int64_t NowMs() override { return now; }
    int64_t SteadyMs() override { return now; }
};

struct MarkRig {
    CallLog journal;
    FakeSerial serial{journal};
    FakeMedia media{journal};
    SerialMeter meter{serial};
    SetClock clock;
    NoJournal record;
    Form1 form{serial, media, meter, clock, record};
    QList<Mark> saved;

    MarkRig() {
        form.SetMarking([this](const Mark &mark) { saved << mark; });
        form.Load();
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("the window was not exposed");
    }
    MarkDialog *dialog() { return form.findChild<MarkDialog *>("MarkDialog"); }
};

} // namespace

class MarkTest : public QObject {
    Q_OBJECT

  private slots:
    void savesTheFieldsOfTheMomentItOpened_data();
    void savesTheFieldsOfTheMomentItOpened();
    void cancelSavesNothing();
    void fieldsHoldTheirLimits();
};

void MarkTest::savesTheFieldsOfTheMomentItOpened_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+M") << "Ctrl+M";
    QTest::newRow("context menu") << "context menu";
}

void MarkTest::savesTheFieldsOfTheMomentItOpened() {
    QFETCH(QString, how);
    MarkRig r;
    const int64_t opened = r.clock.now;
    if (how == "Ctrl+M") {
        QTest::keyClick(r.form.findChild<QWidget *>("Text2"), Qt::Key_M, Qt::ControlModifier);
    } else {
        QStringList entries;
        QTimer::singleShot(200, [&entries] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                entries << action->text();
            QTest::mouseClick(menu, Qt::LeftButton, {},
                              menu->actionGeometry(menu->actions().value(0)).center());
        });
        const QPoint free(r.form.width() - 8, r.form.height() - 8);
        QTest::mouseClick(r.form.windowHandle(), Qt::RightButton, {}, free);
        QTRY_COMPARE(entries, QStringList{"Markieren"});
    }
    QTRY_VERIFY(r.dialog() && r.dialog()->isVisible());
    QCOMPARE(r.dialog()->windowTitle(), QString("Markieren"));
    r.clock.now += 40'000; // typing takes a while
    auto *kind = r.dialog()->findChild<QComboBox *>("MarkKind");
    QVERIFY(kind->findText("Trittschall") >= 0);
    QVERIFY(kind->findText(QString::fromUtf8("Tür")) >= 0);
    kind->setCurrentText("Bass");
    QTest::keyClicks(r.dialog()->findChild<QLineEdit *>("MarkRoom"), "Schlafzimmer");
    QTest::keyClicks(r.dialog()->findChild<QLineEdit *>("MarkWitness"), "Frau K.");
    QTest::keyClicks(r.dialog()->findChild<QPlainTextEdit *>("MarkText"), "wummert");
    QTest::mouseClick(r.dialog()->findChild<QPushButton *>("MarkSave"), Qt::LeftButton);
    QTRY_COMPARE(r.saved.size(), 1);
    const Mark mark = r.saved.front();
    QCOMPARE(mark.t, opened);
    QCOMPARE(mark.kind, std::string("Bass"));
    QCOMPARE(mark.room, std::string("Schlafzimmer"));
    QCOMPARE(mark.effect, std::string());
    QCOMPARE(mark.witness, std::string("Frau K."));
    QCOMPARE(mark.text, std::string("wummert"));
    QTRY_VERIFY(!r.dialog());
}

void MarkTest::cancelSavesNothing() {
    MarkRig r;
    r.form.ShowMarking();
    QTRY_VERIFY(r.dialog());
    QTest::keyClick(r.dialog(), Qt::Key_Escape);
    QTRY_VERIFY(!r.dialog());
    QCOMPARE(r.saved.size(), 0);
}

void MarkTest::fieldsHoldTheirLimits() {
    MarkDialog dialog(0);
    auto *room = dialog.findChild<QLineEdit *>("MarkRoom");
    room->setText(QString(150, 'x'));
    dialog.findChild<QPlainTextEdit *>("MarkText")
        ->setPlainText(QString("a\tb") + QString(int(mark_limit::kText), 'y'));
    const Mark mark = dialog.Result();
    QCOMPARE(mark.room.size(), mark_limit::kRoom);
    QCOMPARE(mark.text.size(), mark_limit::kText - 1); // the tab dropped, cut at the limit
    QCOMPARE(mark.text.substr(0, 3), std::string("aby"));
}

QTEST_MAIN(MarkTest)
#include "mark_test.moc"
