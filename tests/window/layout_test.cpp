// The window as it comes up: every control's place in twips, its font, its
// first text and state, and the tab order; the window's own size and colours.
#include <cmath>

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>

#include "rig.h"

namespace {
constexpr double kTwipsPerInch = 1440;

int PxX(const QWidget &w, int twips) {
    return qRound(twips * w.logicalDpiX() / kTwipsPerInch);
}
int PxY(const QWidget &w, int twips) {
    return qRound(twips * w.logicalDpiY() / kTwipsPerInch);
}

QString ExpectedFace() {
    const QStringList present = QFontDatabase::families();
    for (const char *face :
         {"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans Condensed", "DejaVu Sans"})
        if (present.contains(face, Qt::CaseInsensitive))
            return face;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QString TextOf(QWidget *control) {
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        return edit->text();
    if (auto *button = qobject_cast<QPushButton *>(control))
        return button->text();
    if (auto *label = qobject_cast<QLabel *>(control))
        return label->text();
    return QString();
}

QRgb PixelAt(QWidget &window, QPoint at) {
    return window.grab().toImage().pixel(at);
}
} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void controls_data();
    void controls();
    void captionsFit_data();
    void captionsFit();
    void window();
    void colours();
    void scrollBarSettings();
    void tabWrapsRound();
    void log10_data();
    void log10();
    void exp10_data();
    void exp10();
};

void LayoutTest::controls_data() {
    QTest::addColumn<int>("tab"); // -1: takes no focus
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");

    QTest::newRow("Text2") << 0 << 240 << 240 << 3135 << 675 << "0" << true << 24.0 << true;
    QTest::newRow("Command5") << 1 << 240 << 1200 << 1215 << 375 << "Open COM" << true << 8.25
                              << true;
    QTest::newRow("Text1") << 2 << 1680 << 1200 << 255 << 360 << "1" << true << 12.0 << false;
    QTest::newRow("Command1") << 3 << 240 << 2520 << 1815 << 495 << "Aufnahme Start" << true << 8.25
                              << true;
    QTest::newRow("Command2") << 4 << 2280 << 2520 << 1815 << 495 << "Aufnahme Pause" << false
                              << 8.25 << true;
    QTest::newRow("Command3") << 5 << 240 << 3240 << 1815 << 495 << "Aufnahme Stop" << false << 8.25
                              << true;
    QTest::newRow("Command4") << 6 << 2280 << 3240 << 1815 << 495 << "Aufnahme apspielen" << false
                              << 8.25 << true;
    QTest::newRow("HScroll1") << 7 << 240 << 1920 << 2655 << 375 << "" << true << 8.25 << true;
    QTest::newRow("Label1") << -1 << 3120 << 2040 << 1095 << 255 << "80 dB(A)" << true << 8.25
                            << true;
}

void LayoutTest::controls() {
    QFETCH(int, tab);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(double, points);
    QFETCH(bool, bold);

    Rig rig;
    rig.start();
    QWidget *control = rig.control(QTest::currentDataTag());
    const QWidget &form = *rig.form;

    QCOMPARE(control->geometry(),
             QRect(PxX(form, left), PxY(form, top), PxX(form, width), PxY(form, height)));
    QCOMPARE(control->font().family(), ExpectedFace());
    QCOMPARE(QFontInfo(control->font()).family(), ExpectedFace());
    QCOMPARE(control->font().pointSizeF(), points);
    QCOMPARE(control->font().bold(), bold);
    QCOMPARE(TextOf(control), text);
    QCOMPARE(control->isEnabled(), enabled);

    if (tab < 0) {
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
        return;
    }
    rig.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.form));
    rig.control("Text2")->setFocus(Qt::OtherFocusReason);
    // The disabled buttons are skipped by Tab, so enable all four to see the order.
    for (const char *name : {"Command2", "Command3", "Command4"})
        rig.control(name)->setEnabled(true);
    for (int i = 0; i < tab; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control);
}

// Every caption a button can show, in the button's font, within the part of
// the button the style draws its label into (the rest is frame and margin).
void LayoutTest::captionsFit_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Command5") << "Command5"
                              << "Open COM";
    QTest::newRow("Command1") << "Command1"
                              << "Aufnahme Start";
    QTest::newRow("Command2") << "Command2"
                              << "Aufnahme Pause";
    QTest::newRow("Command2 paused") << "Command2"
                                     << "Aufnahme Weiter";
    QTest::newRow("Command3") << "Command3"
                              << "Aufnahme Stop";
    QTest::newRow("Command4") << "Command4"
                              << "Aufnahme apspielen";
}

void LayoutTest::captionsFit() {
    QFETCH(QString, button);
    QFETCH(QString, caption);

    Rig rig;
    rig.start();
    auto *control = rig.control<QPushButton>(qPrintable(button));
    control->setText(caption);
    QStyleOptionButton option;
    option.initFrom(control);
    option.text = caption;
    const QRect contents =
        control->style()->subElementRect(QStyle::SE_PushButtonContents, &option, control);
    const int advance = QFontMetrics(control->font()).horizontalAdvance(caption);
    qInfo() << caption << "needs" << advance << "px of" << contents.width() << "in a"
            << control->width() << "px button," << QFontInfo(control->font()).family();
    QVERIFY2(contents.width() < control->width(), "the style leaves no frame");
    QVERIFY2(advance <= contents.width(), qPrintable(caption + " is clipped"));
}

void LayoutTest::window() {
    Rig rig;
    rig.start();
    CountingForm1 &form = *rig.form;

    QCOMPARE(form.windowTitle(), QString("Schallwarte"));
    QCOMPARE(form.size(), QSize(PxX(form, 4380), PxY(form, 4065)));
    QCOMPARE(form.minimumSize(), form.maximumSize()); // fixed, no resizing
    QVERIFY(form.layout() == nullptr);
    QCOMPARE(form.font().family(), ExpectedFace());
    QCOMPARE(form.font().pointSizeF(), 8.25);
    QVERIFY(form.font().bold());
    // The offscreen screen has 96 dpi: 15 twips to a pixel.
    QCOMPARE(form.logicalDpiX(), 96);
    QCOMPARE(form.size(), QSize(292, 271));

    auto *timer = rig.control<QTimer>("Timer1");
    QCOMPARE(timer->interval(), int(kTick.count()));
    QVERIFY(timer->isActive());
}

void LayoutTest::colours() {
    Rig rig;
    rig.start();
    CountingForm1 &form = *rig.form;
    const QPalette system = QApplication::palette();
    const QColor light = system.color(QPalette::Midlight);
    qInfo() << "3-D light" << light.name() << "window text"
            << system.color(QPalette::WindowText).name() << "face" << ExpectedFace();

    QCOMPARE(form.palette().color(QPalette::Window), light);
    QCOMPARE(form.palette().color(QPalette::WindowText), system.color(QPalette::WindowText));
    auto *label = rig.control<QLabel>("Label1");
    QVERIFY(label->autoFillBackground());
    QCOMPARE(label->palette().color(QPalette::WindowText), system.color(QPalette::WindowText));
    // As drawn: the window's bare corner and the empty right end of the label.
    QCOMPARE(PixelAt(form, QPoint(2, 2)), light.rgb());
    QCOMPARE(PixelAt(form, label->geometry().topRight() + QPoint(-2, 2)), light.rgb());
}

void LayoutTest::scrollBarSettings() {
    Rig rig;
    auto *bar = rig.control<QScrollBar>("HScroll1");
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QCOMPARE(bar->minimum(), 50);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 80);
    QCOMPARE(bar->singleStep(), QScrollBar().singleStep());
    QCOMPARE(bar->pageStep(), QScrollBar().pageStep());
}

void LayoutTest::tabWrapsRound() {
    Rig rig;
    rig.start();
    rig.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(rig.form));
    QCOMPARE(QApplication::focusWidget(), rig.control("Text2")); // first in the order
    // With three buttons disabled, Tab runs Text2, Command5, Text1, Command1, HScroll1.
    const char *order[] = {"Command5", "Text1", "Command1", "HScroll1", "Text2"};
    for (const char *name : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(name));
    }
}

void LayoutTest::log10_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    QTest::newRow("1") << 1.0 << 0.0;
    QTest::newRow("10") << 10.0 << 1.0;
    QTest::newRow("1000") << 1000.0 << 3.0;
    QTest::newRow("0.01") << 0.01 << -2.0;
    QTest::newRow("2") << 2.0 << 0.30102999566398120;
}

void LayoutTest::log10() {
    QFETCH(double, x);
    QFETCH(double, expected);
    QCOMPARE(Form1::Log10(x) + 1, expected + 1); // fuzzy, also near 0
}

void LayoutTest::exp10_data() {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    QTest::newRow("0") << 0.0 << 1.0;
    QTest::newRow("1") << 1.0 << 10.0;
    QTest::newRow("3") << 3.0 << 1000.0;
    QTest::newRow("-1") << -1.0 << 0.1;
    QTest::newRow("0.5") << 0.5 << 3.1622776601683795;
}

void LayoutTest::exp10() {
    QFETCH(double, x);
    QFETCH(double, expected);
    QCOMPARE(Form1::Exp10(x), expected);
}

QTEST_MAIN(LayoutTest)
#include "layout_test.moc"
