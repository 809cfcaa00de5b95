// The venue's traffic light "Pegelampel": its colours against the half-hour's
// LAeq, the forecast of the minutes left at the current level (DIN 15905-5:
// 99 dB(A) over each 30 minutes), how the main window opens it, and that it
// costs nothing while closed.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "level_light.h"
#include "rig.h"

namespace {
// 2026-12-29 20:00:00 +01:00, a half-hour's start (TZ is Europe/Berlin).
constexpr int64_t kHalfHour = 1'798'570'800'000;
constexpr int64_t kMin = 60'000;

// Minutes from kHalfHour at a level, a reading each 500 ms.
void Fill(LevelHistory &history, double fromMin, double toMin, double level) {
    for (int64_t t = kHalfHour + int64_t(fromMin * kMin); t < kHalfHour + int64_t(toMin * kMin);
         t += 500) {
        Reading reading;
        reading.level = level;
        history.ReadingTaken(t, reading);
    }
}

QImage Render(QWidget *widget) {
    QImage image(widget->size(), QImage::Format_RGB32);
    widget->render(&image);
    return image;
}

bool Near(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           30;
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

LevelLightWindow *OpenLight() {
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->windowTitle() == "Pegelampel" && widget->isVisible())
            return dynamic_cast<LevelLightWindow *>(widget);
    return nullptr;
}
} // namespace

Q_DECLARE_METATYPE(LevelLight::Colour)

class LevelLightTest : public QObject {
    Q_OBJECT

  private slots:
    void colourOfTheHalfHoursLaeq_data();
    void colourOfTheHalfHoursLaeq();
    void minutesLeftAtTheCurrentLevel_data();
    void minutesLeftAtTheCurrentLevel();
    void earlierHalfHoursDoNotCount();
    void mainWindowOpensIt_data();
    void mainWindowOpensIt();
    void costsNothingWhileClosed();
};

void LevelLightTest::colourOfTheHalfHoursLaeq_data() {
    QTest::addColumn<double>("level");
    QTest::addColumn<LevelLight::Colour>("colour");
    QTest::newRow("90: green") << 90.0 << LevelLight::Colour::Green;
    QTest::newRow("96.5: green") << 96.5 << LevelLight::Colour::Green;
    QTest::newRow("97: amber, 2 dB below") << 97.0 << LevelLight::Colour::Amber;
    QTest::newRow("99: amber, at the limit") << 99.0 << LevelLight::Colour::Amber;
    QTest::newRow("99.5: red, above") << 99.5 << LevelLight::Colour::Red;
}

// The lamp of the colour is lit, the other two are dark.
void LevelLightTest::colourOfTheHalfHoursLaeq() {
    QFETCH(double, level);
    QFETCH(LevelLight::Colour, colour);
    LevelHistory history;
    Fill(history, 0, 10, level);
    LevelLightWindow window(history);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.Light().colour, colour);
    const QImage image = Render(&window);
    const std::pair<LevelLight::Colour, QColor> lamps[] = {
        {LevelLight::Colour::Red, LevelLightWindow::kRed},
        {LevelLight::Colour::Amber, LevelLightWindow::kAmber},
        {LevelLight::Colour::Green, LevelLightWindow::kGreen}};
    for (auto [lamp, lit] : lamps) {
        const QColor pixel = image.pixelColor(window.LampCentre(lamp));
        QVERIFY2(Near(pixel, lamp == colour ? lit : LevelLightWindow::kOff),
                 qPrintable(pixel.name()));
    }
    QCOMPARE(window.findChild<QLabel *>("LightLaeq")->text(),
             QString::number(level, 'f', 1) + " dB(A)");
}

void LevelLightTest::minutesLeftAtTheCurrentLevel_data() {
    QTest::addColumn<QList<double>>("stretches"); // from, to (minutes), level; ...
    QTest::addColumn<double>("correction");
    QTest::addColumn<QString>("forecast");
    QTest::addColumn<LevelLight::Colour>("colour");
    // 9 min at 99 and 1 at 101 leave (30 − 9)·10^9.9 − 10^10.1 of the budget
    // 30·10^9.9: at 101 that is 21·10^−0.2 − 1 = 12.25 minutes.
    QTest::newRow("12 minutes at 101") << QList<double>{0, 9, 99, 9, 10, 101} << 0.0
                                       << "noch 12 Minuten bei 101 dB" << LevelLight::Colour::Red;
    // The same 2 dB lower at the microphone, with the correction to the audience.
    QTest::newRow("with the correction") << QList<double>{0, 9, 97, 9, 10, 99} << 2.0
                                         << "noch 12 Minuten bei 101 dB" << LevelLight::Colour::Red;
    // A fresh half-hour, 1 min at 101: 30·10^−0.2 − 1 = 17.93.
    QTest::newRow("17 minutes") << QList<double>{0, 1, 101} << 0.0 << "noch 17 Minuten bei 101 dB"
                                << LevelLight::Colour::Red;
    // Below the limit the half-hour cannot exceed it at that level.
    QTest::newRow("never at 95") << QList<double>{0, 10, 95} << 0.0
                                 << QString::fromUtf8("bei 95 dB keine Überschreitung bis 20:30")
                                 << LevelLight::Colour::Green;
    // 25 min at 100 hold 25·10^10 > 30·10^9.9: exceeded whatever follows.
    QTest::newRow("spent") << QList<double>{0, 25, 100} << 0.0
                           << QString::fromUtf8("Grenze in dieser halben Stunde überschritten")
                           << LevelLight::Colour::Red;
    // 20 min at 80 and 1 at 110 leave 30·10^9.9 − 20·10^8 − 10^11 = 1.36·10^11: 1.36
    // minutes at 110, though the LAeq so far is only 96.9 (green).
    QTest::newRow("one minute at 110") << QList<double>{0, 20, 80, 20, 21, 110} << 0.0
                                       << "noch 1 Minute bei 110 dB" << LevelLight::Colour::Green;
}

void LevelLightTest::minutesLeftAtTheCurrentLevel() {
    QFETCH(QList<double>, stretches);
    QFETCH(double, correction);
    QFETCH(QString, forecast);
    QFETCH(LevelLight::Colour, colour);
    LevelHistory history;
    for (qsizetype i = 0; i + 2 < stretches.size(); i += 3)
        Fill(history, stretches[i], stretches[i + 1], stretches[i + 2]);
    LevelLightWindow window(history, correction);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.findChild<QLabel *>("LightForecast")->text(), forecast);
    QCOMPARE(window.Light().colour, colour);
}

void LevelLightTest::earlierHalfHoursDoNotCount() {
    LevelHistory history;
    Fill(history, -30, 0, 110); // the half-hour before
    Fill(history, 0, 5, 90);
    const LevelLight light = LevelLight::At(history.Readings(), *history.Latest(), 0);
    QCOMPARE(light.from, kHalfHour);
    QCOMPARE(light.to, kHalfHour + 30 * kMin);
    QVERIFY(std::abs(*light.laeq - 90) < 1e-9);
    QCOMPARE(light.colour, LevelLight::Colour::Green);
}

void LevelLightTest::mainWindowOpensIt_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+L") << "Ctrl+L";
    QTest::newRow("context menu") << "context menu";
}

void LevelLightTest::mainWindowOpensIt() {
    QFETCH(QString, how);
    LevelHistory history;
    Rig rig(&history);
    rig.form->SetHistory(&history);
    rig.start();
    QVERIFY(!OpenLight());
    if (how == "Ctrl+L") {
        QTest::keyClick(rig.control("Text2"), Qt::Key_L, Qt::ControlModifier);
    } else {
        QStringList entries;
        QTimer::singleShot(200, [&entries] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions())
                entries << action->text();
            QAction *entry = menu->actions().value(1);
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
        });
        const QPoint free(rig.form->width() - 8, rig.form->height() - 8);
        QTest::mouseClick(rig.form->windowHandle(), Qt::RightButton, {}, free);
        QTRY_COMPARE(entries, (QStringList{"Verlauf", "Pegelampel"}));
    }
    QTRY_VERIFY(OpenLight());
    QVERIFY(rig.form->isVisible());
    OpenLight()->close();
}

void LevelLightTest::costsNothingWhileClosed() {
    LevelHistory history;
    Rig rig(&history);
    rig.form->SetHistory(&history);
    rig.start();
    rig.form->ShowLevelLight();
    LevelLightWindow *window = OpenLight();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    PaintCounter counter;
    window->installEventFilter(&counter);
    rig.serial.reading = 200; // 75 dB(A)
    QTRY_VERIFY_WITH_TIMEOUT(counter.paints > 0, 3000);
    QTRY_COMPARE(window->findChild<QLabel *>("LightLaeq")->text(), QString("75.0 dB(A)"));

    window->close();
    QApplication::processEvents();
    counter.paints = 0;
    const size_t readings = history.Readings().size();
    rig.serial.reading = 250; // 100 dB(A)
    QTRY_VERIFY_WITH_TIMEOUT(history.Readings().size() >= readings + 3, 4000);
    QApplication::processEvents();
    QCOMPARE(counter.paints, 0);
    // Not even its figures are worked out while it is closed.
    QCOMPARE(window->findChild<QLabel *>("LightLaeq")->text(), QString("75.0 dB(A)"));
    rig.form->ShowLevelLight();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QVERIFY(window->findChild<QLabel *>("LightLaeq")->text() != QString("75.0 dB(A)"));
    window->close();
}

QTEST_MAIN(LevelLightTest)
#include "level_light_test.moc"
