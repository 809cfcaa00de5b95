// The history window "Verlauf": what it draws where, its range choice, how
// the main window opens it, and that it costs no painting while closed.
#include <cmath>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "history.h"
#include "rig.h"
#include "serial_meter.h"

namespace {
// 10:37 UTC: no grid line of any range lies near the probes in any time zone.
constexpr int64_t kEnd = 1'767'263'820'000;
constexpr int64_t kStep = 500;
constexpr int64_t kS = 1000;

// 70 minutes of 50 dB(A) up to kEnd with 30 s of unanswered polls at
// 8 minutes before it; the threshold 80; recording 7 from 5:30 to 4:10
// before the end.
void FillKnownDay(LevelHistory &history) {
    history.ThresholdChanged(kEnd - 70 * 60 * kS, 80);
    for (int64_t t = kEnd - 70 * 60 * kS + kStep; t <= kEnd; t += kStep) {
        const bool unanswered = t > kEnd - 480 * kS && t <= kEnd - 450 * kS;
        const int16_t raw = unanswered ? -1 : 150;
        history.ReadingTaken(t, SerialMeter::ReadingOf(raw));
        if (t == kEnd - 330 * kS)
            history.RecordingStarted(t, "Laerm-7.wav", Trigger::Automatic, 80);
        if (t == kEnd - 250 * kS) {
            RecordingSummary saved;
            saved.file = "Laerm-7.wav";
            saved.started = kEnd - 330 * kS;
            saved.ended = t;
            history.RecordingEnded(saved);
        }
    }
}

QImage Render(QWidget *widget) {
    QImage image(widget->size(), QImage::Format_RGB32);
    widget->render(&image);
    return image;
}

QColor PixelAt(const QImage &image, double x, double y) {
    return image.pixelColor(int(std::floor(x)), int(std::floor(y)));
}

bool Near(const QColor &a, const QColor &b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           tolerance;
}

class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

HistoryWindow *OpenHistory() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == "Verlauf" && widget->isVisible())
            return dynamic_cast<HistoryWindow *>(widget);
    return nullptr;
}

// A window rig whose Form1 feeds a history.
struct HistoryRig {
    LevelHistory history;
    Rig rig{&history};
    HistoryRig() {
        rig.form->SetHistory(&history);
        rig.start();
    }
    ~HistoryRig() {
        if (HistoryWindow *window = OpenHistory())
            window->close();
    }
    void waitTicks(int ticks) {
        const int until = rig.polls() + ticks;
        QTRY_VERIFY_WITH_TIMEOUT(rig.polls() >= until, int((ticks + 3) * kTick.count()));
    }
};
} // namespace

class HistoryTest : public QObject {
    Q_OBJECT

  private slots:
    void drawsWhereTheFrameSays_data();
    void drawsWhereTheFrameSays();
    void unansweredPollsAreGaps();
    void rangeChoiceSetsTheTimeAxis_data();
    void rangeChoiceSetsTheTimeAxis();
    void showsTheRunningLaeq();
    void mainWindowOpensIt_data();
    void mainWindowOpensIt();
    void followsTicksOnlyWhileOpen();
    void recordingsAndThresholdReachTheHistory();
    void closingTheMainWindowEndsTheProgram();
};

void HistoryTest::drawsWhereTheFrameSays_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("outsideS"); // a probe before the recording, s before the end
    QTest::newRow("10 minutes") << "10 Minuten" << 400;
    QTest::newRow("1 hour") << "1 Stunde" << 1800;
    QTest::newRow("1 day") << "1 Tag" << 3000;
}

// The threshold line lies at the threshold's row, the recording's shade
// inside its span and not outside it.
void HistoryTest::drawsWhereTheFrameSays() {
    QFETCH(QString, range);
    QFETCH(int, outsideS);
    LevelHistory history;
    FillKnownDay(history);
    HistoryWindow window(history);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (QPushButton *button : window.findChildren<QPushButton *>())
        if (button->text() == range)
            QTest::mouseClick(button, Qt::LeftButton);

    HistoryChart *chart = window.Chart();
    const HistoryChart::Frame frame = chart->CurrentFrame();
    QCOMPARE(frame.to, kEnd);
    const QImage image = Render(chart);
    const double outside = frame.X(kEnd - outsideS * kS);
    const double inside = frame.X(kEnd - 290 * kS);
    QCOMPARE(PixelAt(image, outside, frame.Y(80)), HistoryChart::kThreshold);
    QCOMPARE(PixelAt(image, inside, frame.Y(80)), HistoryChart::kThreshold);
    QCOMPARE(PixelAt(image, inside, frame.Y(75)), HistoryChart::kRecording);
    QCOMPARE(PixelAt(image, inside, frame.Y(65)), HistoryChart::kRecording);
    QCOMPARE(PixelAt(image, outside, frame.Y(75)), HistoryChart::kBackground);
    QCOMPARE(PixelAt(image, frame.X(kEnd - 200 * kS), frame.Y(75)), HistoryChart::kBackground);
    QCOMPARE(PixelAt(image, outside, frame.Y(50)), HistoryChart::kLevel);
    // Not hidden behind the threshold's or the recording's colour.
    QVERIFY(HistoryChart::kRecording != HistoryChart::kBackground);
}

void HistoryTest::unansweredPollsAreGaps() {
    LevelHistory history;
    FillKnownDay(history);
    HistoryWindow window(history);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const HistoryChart::Frame frame = window.Chart()->CurrentFrame();
    // The scale is the answers' (50) and the threshold's (80), not -25.5.
    QCOMPARE(frame.low, 40.0);
    QCOMPARE(frame.high, 90.0);
    const QImage image = Render(window.Chart());
    const int gap = int(frame.X(kEnd - 465 * kS));
    for (int y = frame.plot.top() + 1; y < frame.plot.bottom(); ++y)
        QVERIFY2(!Near(image.pixelColor(gap, y), HistoryChart::kLevel, 120),
                 qPrintable(QString("level drawn in the gap at y=%1").arg(y)));
    QCOMPARE(PixelAt(image, frame.X(kEnd - 490 * kS), frame.Y(50)), HistoryChart::kLevel);
    QCOMPARE(PixelAt(image, frame.X(kEnd - 440 * kS), frame.Y(50)), HistoryChart::kLevel);
}

void HistoryTest::rangeChoiceSetsTheTimeAxis_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<qint64>("spanMs");
    QTest::addColumn<qint64>("tickMs");
    QTest::addColumn<double>("tenMinutesAgo"); // its place across the plot, 0..1
    QTest::newRow("10 Minuten") << "10 Minuten" << qint64(600'000) << qint64(60'000) << 0.0;
    QTest::newRow("1 Stunde") << "1 Stunde" << qint64(3'600'000) << qint64(600'000) << 5.0 / 6;
    QTest::newRow("1 Tag") << "1 Tag" << qint64(86'400'000) << qint64(7'200'000) << 143.0 / 144;
}

void HistoryTest::rangeChoiceSetsTheTimeAxis() {
    QFETCH(QString, button);
    QFETCH(qint64, spanMs);
    QFETCH(qint64, tickMs);
    QFETCH(double, tenMinutesAgo);
    LevelHistory history;
    FillKnownDay(history);
    HistoryWindow window(history);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage before = Render(window.Chart());
    // Start from another range so that every row is a change.
    for (QPushButton *other : window.findChildren<QPushButton *>())
        if (other->text() != button) {
            QTest::mouseClick(other, Qt::LeftButton);
            break;
        }
    for (QPushButton *choice : window.findChildren<QPushButton *>())
        if (choice->text() == button)
            QTest::mouseClick(choice, Qt::LeftButton);

    HistoryChart *chart = window.Chart();
    const HistoryChart::Frame frame = chart->CurrentFrame();
    QCOMPARE(frame.to - frame.from, spanMs);
    const double across = (frame.X(kEnd - 600'000) - frame.plot.left()) / frame.plot.width();
    QVERIFY2(std::abs(across - tenMinutesAgo) < 1e-9, qPrintable(QString::number(across)));
    const auto ticks = chart->TimeTicks(frame);
    QVERIFY(ticks.size() >= 2);
    QCOMPARE(ticks[1].t - ticks[0].t, tickMs);
    QVERIFY(ticks.front().t >= frame.from && ticks.back().t <= frame.to);
    QCOMPARE(ticks[0].label, QDateTime::fromMSecsSinceEpoch(ticks[0].t).toString("HH:mm"));
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(ticks[0].t).time().second(), 0);
    QCOMPARE(Render(chart) == before, button == "10 Minuten");
}

void HistoryTest::showsTheRunningLaeq() {
    // 59 s of 60 dB(A) and 1 s of 80: 10·log10((118·10^6 + 2·10^8) / 120).
    LevelHistory levels;
    for (int i = 0; i < 120; ++i)
        levels.ReadingTaken(kEnd - 60 * kS + (i + 1) * kStep,
                            SerialMeter::ReadingOf(i < 118 ? 170 : 210));
    HistoryWindow shown(levels);
    shown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shown));
    QCOMPARE(shown.LaeqText(LaeqWindow::OneMinute), QString("64.2"));
    QCOMPARE(shown.findChild<QLabel *>("Laeq0")->text(), QString("64.2 dB(A)"));
    QCOMPARE(shown.findChild<QLabel *>("Laeq2")->text(), QString("64.2 dB(A)"));
    LevelHistory none;
    HistoryWindow empty(none);
    QCOMPARE(empty.findChild<QLabel *>("Laeq1")->text(), QString::fromUtf8("–"));
}

void HistoryTest::mainWindowOpensIt_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+H") << "Ctrl+H";
    QTest::newRow("context menu") << "context menu";
}

void HistoryTest::mainWindowOpensIt() {
    QFETCH(QString, how);
    HistoryRig h;
    QVERIFY(!OpenHistory());
    if (how == "Ctrl+H") {
        // From the level box, which has the focus at start.
        QTest::keyClick(h.rig.control("Text2"), Qt::Key_H, Qt::ControlModifier);
    } else {
        QStringList entries;
        QTimer::singleShot(200, [&entries] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                entries << action->text();
            QAction *entry = menu->actions().value(0);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        });
        // On the window itself, below the buttons.
        const QPoint free(h.rig.form->width() - 8, h.rig.form->height() - 8);
        QCOMPARE(h.rig.form->childAt(free), nullptr);
        // Through the window system, which turns a right press into the menu.
        QTest::mouseClick(h.rig.form->windowHandle(), Qt::RightButton, {}, free);
        QTRY_COMPARE(entries, (QStringList{"Verlauf", "Pegelampel"}));
    }
    QTRY_VERIFY(OpenHistory());
    QVERIFY(QTest::qWaitForWindowExposed(OpenHistory()));
    QCOMPARE(OpenHistory()->windowTitle(), QString("Verlauf"));
    // The main window stays as it was.
    QVERIFY(h.rig.form->isVisible());
    QCOMPARE(h.rig.form->windowTitle(), QString("Schallwarte"));
}

void HistoryTest::followsTicksOnlyWhileOpen() {
    HistoryRig h;
    h.rig.form->ShowHistory();
    HistoryWindow *window = OpenHistory();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    PaintCounter counter;
    window->installEventFilter(&counter);
    window->Chart()->installEventFilter(&counter);

    h.rig.serial.reading = 200; // 75 dB(A), under the threshold
    h.waitTicks(2);
    QTRY_VERIFY(counter.paints > 0);
    QCOMPARE(window->findChild<QLabel *>("Laeq0")->text().left(4), QString("75.0"));

    window->close();
    QVERIFY(!window->isVisible());
    QApplication::processEvents();
    counter.paints = 0;
    const size_t readings = h.history.Readings().size();
    h.rig.serial.reading = 170; // 60 dB(A)
    h.waitTicks(3);
    QApplication::processEvents();
    QVERIFY(h.history.Readings().size() >= readings + 3);
    QCOMPARE(counter.paints, 0);
    // Not even its numbers are worked out while it is closed.
    QCOMPARE(window->findChild<QLabel *>("Laeq0")->text().left(4), QString("75.0"));

    // Opened again it shows what came meanwhile.
    h.rig.form->ShowHistory();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->Chart()->CurrentFrame().to, h.history.Readings().back().t);
    QVERIFY(window->findChild<QLabel *>("Laeq0")->text().left(4) != QString("75.0"));
}

// The main window hands each reading, start, pause, stop and threshold to
// the history.
void HistoryTest::recordingsAndThresholdReachTheHistory() {
    HistoryRig h;
    QCOMPARE(h.history.Thresholds().size(), size_t(1));
    QCOMPARE(h.history.Thresholds().back().threshold, 80);
    h.rig.serial.reading = 220; // 85 dB(A): the trigger starts a recording
    QTRY_VERIFY_WITH_TIMEOUT(!h.history.Recordings().empty(), int(8 * kTick.count()));
    QCOMPARE(h.history.Recordings()[0].trigger, Trigger::Automatic);
    QCOMPARE(h.history.Recordings()[0].number, 1);
    QVERIFY(h.history.Recordings()[0].open);
    h.rig.serial.reading = 150;
    QTRY_VERIFY_WITH_TIMEOUT(!h.history.Recordings()[0].open, int(8 * kTick.count()));

    QTest::mouseClick(h.rig.control("Command1"), Qt::LeftButton);
    QTest::mouseClick(h.rig.control("Command2"), Qt::LeftButton);
    QTest::mouseClick(h.rig.control("Command2"), Qt::LeftButton);
    QTest::mouseClick(h.rig.control("Command3"), Qt::LeftButton);
    h.rig.control<QScrollBar>("HScroll1")->setValue(70);

    QCOMPARE(h.history.Recordings().size(), size_t(2));
    const RecordingSpan &manual = h.history.Recordings()[1];
    QCOMPARE(manual.number, 2);
    QCOMPARE(manual.trigger, Trigger::Manual);
    QVERIFY(!manual.open);
    QCOMPARE(manual.pauses.size(), size_t(1));
    QVERIFY(manual.pauses[0].to >= manual.pauses[0].from);
    QCOMPARE(h.history.Thresholds().back().threshold, 70);
    // Readings came with each tick, the unanswered ones marked as such.
    QVERIFY(h.history.Readings().size() >= 6);
    QCOMPARE(h.history.Readings().back().raw, int16_t(150));
}

// An open "Verlauf" does not keep the program running: closing the main
// window ends the event loop (exit code 0, not the watchdog's 2).
void HistoryTest::closingTheMainWindowEndsTheProgram() {
    HistoryRig h;
    h.rig.form->ShowHistory();
    QVERIFY(QTest::qWaitForWindowExposed(OpenHistory()));
    QTimer::singleShot(0, h.rig.form, [&h] { h.rig.form->close(); });
    QTimer watchdog;
    watchdog.callOnTimeout(qApp, [] { QCoreApplication::exit(2); });
    watchdog.start(5000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(h.rig.form->Unloaded());
}

QTEST_MAIN(HistoryTest)
#include "history_test.moc"
