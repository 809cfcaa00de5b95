// The added windows speak the user's language: German where the locale is
// German, English otherwise, while the window's own controls keep their
// texts in both. The language is switched in the process between rows, as
// a German or an English session would start it.
#include <clocale>

#include <QAction>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include "history.h"
#include "level_history.h"
#include "level_light.h"
#include "mark_dialog.h"
#include "rig.h"

namespace {
QString ButtonText(QWidget &widget, const char *name) {
    auto *button = widget.findChild<QPushButton *>(name);
    return button ? button->text() : QString("(no button %1)").arg(name);
}

QString ButtonTexts(QWidget &widget) {
    QStringList texts;
    for (auto *button : widget.findChildren<QPushButton *>())
        texts << button->text();
    return texts.join("|");
}

QString LabelText(QWidget &widget, const char *name) {
    auto *label = widget.findChild<QLabel *>(name);
    return label ? label->text() : QString("(no label %1)").arg(name);
}
} // namespace

class LanguageTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { std::setlocale(LC_MESSAGES, "C.UTF-8"); }

    void texts_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("expected");
        const struct {
            const char *what, *english, *german;
        } rows[] = {
            {"history title", "History", "Verlauf"},
            {"history ranges", "10 minutes|1 hour|1 day", "10 Minuten|1 Stunde|1 Tag"},
            {"level light title", "Level light", "Pegelampel"},
            {"level light forecast", "no reading yet", "noch kein Messwert"},
            {"mark title", "Mark", "Markieren"},
            {"mark save", "Save", "Speichern"},
            {"context menu", "History|Level light|Mark", "Verlauf|Pegelampel|Markieren"},
            {"forecast minutes", "12 minutes left at 95 dB", "noch 12 Minuten bei 95 dB"},
            {"forecast one minute", "1 minute left at 98 dB", "noch 1 Minute bei 98 dB"},
        };
        for (const auto &row : rows) {
            QTest::addRow("en %s", row.what) << "C.UTF-8" << row.what << row.english;
            QTest::addRow("de %s", row.what) << "de_DE.UTF-8" << row.what << row.german;
        }
    }

    void texts() {
        QFETCH(QString, locale);
        QFETCH(QString, what);
        QFETCH(QString, expected);
        if (!std::setlocale(LC_MESSAGES, locale.toUtf8().constData()))
            QSKIP(qPrintable("the locale " + locale +
                             " is not installed (locale-gen; scripts/install-deps.sh test)"));
        LevelHistory history;
        QString actual;
        if (what == "history title" || what == "history ranges") {
            HistoryWindow window(history);
            actual = what == "history title" ? window.windowTitle() : ButtonTexts(window);
        } else if (what == "level light title" || what == "level light forecast") {
            LevelLightWindow window(history);
            window.show(); // shown, it shows the light
            actual = what == "level light title" ? window.windowTitle()
                                                 : LabelText(window, "LightForecast");
        } else if (what == "mark title" || what == "mark save") {
            MarkDialog dialog(0);
            actual = what == "mark title" ? dialog.windowTitle() : ButtonText(dialog, "MarkSave");
        } else if (what == "context menu") {
            Rig rig;
            rig.form->SetHistory(&history);
            rig.form->SetMarking([](const Mark &) {});
            QStringList names;
            for (QAction *action : rig.form->actions())
                names << action->text();
            actual = names.join("|");
            // The window's own buttons are the same in every language.
            QCOMPARE(rig.form->findChild<QPushButton *>("Command4")->text(),
                     QString("Aufnahme apspielen"));
        } else {
            LevelLight light;
            light.current = what == "forecast minutes" ? 95.2 : 98;
            light.minutesLeft = what == "forecast minutes" ? 12.6 : 1.2;
            actual = light.Forecast();
        }
        QCOMPARE(actual, expected);
    }
};

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
