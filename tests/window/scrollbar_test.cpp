// The threshold bar's Change: after an arrow or page click, or when the
// thumb is let go; never while the thumb is dragged.
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include "rig.h"

Q_DECLARE_METATYPE(QStyle::SubControl)

namespace {
QRect PartOf(QScrollBar *bar, QStyle::SubControl part) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

void MoveHeld(QWidget *widget, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, to, widget->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
} // namespace

class ScrollBarTest : public QObject {
    Q_OBJECT

  private slots:
    void clicks_data();
    void clicks();
    void dragChangesOnlyOnRelease();
    void releaseWithoutMoveChangesNothing();
};

void ScrollBarTest::clicks_data() {
    QTest::addColumn<QStyle::SubControl>("part");
    QTest::addColumn<QString>("label");
    QTest::newRow("right arrow") << QStyle::SC_ScrollBarAddLine << " 81 dB(A)";
    QTest::newRow("left arrow") << QStyle::SC_ScrollBarSubLine << " 79 dB(A)";
    QTest::newRow("page right") << QStyle::SC_ScrollBarAddPage << " 90 dB(A)";
    QTest::newRow("page left") << QStyle::SC_ScrollBarSubPage << " 70 dB(A)";
}

void ScrollBarTest::clicks() {
    QFETCH(QStyle::SubControl, part);
    QFETCH(QString, label);
    Rig rig;
    rig.start();
    auto *bar = rig.control<QScrollBar>("HScroll1");
    const QRect area = PartOf(bar, part);
    QVERIFY(!area.isEmpty());

    QTest::mouseClick(bar, Qt::LeftButton, {}, area.center());

    QCOMPARE(rig.control<QLabel>("Label1")->text(), label);
    QCOMPARE(rig.form->label1Writes, 1);
}

void ScrollBarTest::dragChangesOnlyOnRelease() {
    Rig rig;
    rig.start();
    auto *bar = rig.control<QScrollBar>("HScroll1");
    auto *label = rig.control<QLabel>("Label1");
    const QPoint grip = PartOf(bar, QStyle::SC_ScrollBarSlider).center();
    const QPoint end = grip + QPoint(30, 0);

    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    for (int dx = 5; dx <= 30; dx += 5) {
        MoveHeld(bar, grip + QPoint(dx, 0));
        QCOMPARE(label->text(), QString("80 dB(A)"));
    }
    QVERIFY(bar->sliderPosition() > 80); // the thumb did follow the mouse
    QCOMPARE(rig.form->label1Writes, 0);

    QTest::mouseRelease(bar, Qt::LeftButton, {}, end);

    QCOMPARE(rig.form->label1Writes, 1);
    QCOMPARE(label->text(), QString(" %1 dB(A)").arg(bar->value()));
    QVERIFY(bar->value() > 80);
}

void ScrollBarTest::releaseWithoutMoveChangesNothing() {
    Rig rig;
    rig.start();
    auto *bar = rig.control<QScrollBar>("HScroll1");
    const QPoint grip = PartOf(bar, QStyle::SC_ScrollBarSlider).center();

    QTest::mousePress(bar, Qt::LeftButton, {}, grip);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, grip);

    QCOMPARE(rig.form->label1Writes, 0);
    QCOMPARE(rig.control<QLabel>("Label1")->text(), QString("80 dB(A)"));
}

QTEST_MAIN(ScrollBarTest)
#include "scrollbar_test.moc"
