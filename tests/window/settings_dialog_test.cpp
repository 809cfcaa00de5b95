// "Einstellungen": a page per section with every key and its help; values
// checked as typed (refused ones marked, OK disabled); OK writes the file
// keeping its comments and unknown lines; the window takes the threshold
// and the Pegelampel's correction at once and names what waits for a restart.
#include <filesystem>
#include <fstream>
#include <set>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include "rig.h"
#include "settings_dialog.h"

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/schallwarte-dialog-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file() const { return path + "/schallwarte.conf"; }
};

std::string Read(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

QString Name(const settings::Key &key) {
    return QString("%1.%2").arg(key.section, key.name);
}

struct WindowRig {
    CallLog journal;
    FakeSerial serial{journal};
    FakeMedia media{journal};
    SerialMeter meter{serial};
    SystemClock clock;
    NoJournal record;
    Form1 form{serial, media, meter, clock, record};
    std::vector<settings::Change> applied;
    std::string said;
    int calls = 0;

    explicit WindowRig(const std::string &path) {
        OfferSettings(form, path,
                      [this](const std::vector<settings::Change> &written, settings::Settings &,
                             const std::string &messages) {
                          applied = written;
                          said = messages;
                          ++calls;
                      });
        form.Load();
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            qWarning("the window was not exposed");
    }
    SettingsDialog *dialog() { return form.findChild<SettingsDialog *>("SettingsDialog"); }
};

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void everyKeyIsOnItsSectionsPageWithItsHelp();
    void valuesAreCheckedAsTyped_data();
    void valuesAreCheckedAsTyped();
    void okWritesTheFileKeepingCommentsAndUnknownLines();
    void aFileThatCannotBeReadIsNotWritten();
    void ctrlCommaOpensItAndTheThresholdAppliesAtOnce();
    void whatWaitsForARestartIsNamed();
    void theFilesMessagesShowInTheNoticeLine();
};

void SettingsDialogTest::everyKeyIsOnItsSectionsPageWithItsHelp() {
    TempDir dir;
    SettingsDialog dialog(dir.file());
    auto *pages = dialog.findChild<QTabWidget *>("SettingsPages");
    QVERIFY(pages);
    std::set<std::string> sections;
    for (const settings::Key &key : settings::Keys()) {
        sections.insert(key.section);
        QWidget *page = pages->findChild<QWidget *>(key.section, Qt::FindDirectChildrenOnly);
        if (!page) // the tab widget keeps its pages in a stack of its own
            for (int i = 0; i < pages->count(); ++i)
                if (pages->widget(i)->objectName() == key.section)
                    page = pages->widget(i);
        QVERIFY2(page, key.section);
        QVERIFY2(page->findChild<QWidget *>(Name(key)), qPrintable(Name(key)));
        auto *help = page->findChild<QLabel *>(Name(key) + ".help");
        QVERIFY2(help, qPrintable(Name(key)));
        QVERIFY(help->text().startsWith(QString::fromUtf8(key.helpDe)));
    }
    QCOMPARE(pages->count(), int(sections.size()));
    // A missing file: every key at its default, and nothing refused.
    QVERIFY(dialog.findChild<QPushButton *>("SettingsOk")->isEnabled());
    QCOMPARE(dialog.findChild<QComboBox *>("meter.source")->currentText(), QString("serial"));
    QCOMPARE(dialog.findChild<QLineEdit *>("trigger.threshold")->placeholderText(), QString("80"));
}

void SettingsDialogTest::valuesAreCheckedAsTyped_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("why"); // empty: fits
    QTest::newRow("threshold in range") << "trigger.threshold"
                                        << "65"
                                        << "";
    QTest::newRow("threshold low") << "trigger.threshold"
                                   << "49"
                                   << "not a whole number from 50 to 100";
    QTest::newRow("threshold not whole") << "trigger.threshold"
                                         << "70.5"
                                         << "not a whole number from 50 to 100";
    QTest::newRow("threshold empty: the default") << "trigger.threshold"
                                                  << ""
                                                  << "";
    QTest::newRow("pre-roll decimal") << "recording.pre_roll"
                                      << "2.5"
                                      << "";
    QTest::newRow("pre-roll comma") << "recording.pre_roll"
                                    << "2,5"
                                    << "not a number from 0 to 30";
    QTest::newRow("port too high") << "mqtt.port"
                                   << "70000"
                                   << "not a whole number from 1 to 65535";
    QTest::newRow("topic wildcard") << "mqtt.topic"
                                    << "hof/+/pegel"
                                    << "not a topic to publish under";
    QTest::newRow("listen without port") << "metrics.listen"
                                         << "localhost"
                                         << "not host:port with a port from 1 to 65535";
    QTest::newRow("listen") << "metrics.listen"
                            << "127.0.0.1:9713"
                            << "";
    QTest::newRow("modes") << "assessment.mode"
                           << "nacht, venue"
                           << "";
    QTest::newRow("mode unknown") << "assessment.mode"
                                  << "nacht, disco"
                                  << "'disco' is not one of";
    QTest::newRow("text with a semicolon") << "report.location"
                                           << "Hof 3; 2. Stock"
                                           << "";
    QTest::newRow("text with a comment") << "report.location"
                                         << "Hof 3 ; 2. Stock"
                                         << "ein Leerzeichen vor ; oder # beginnt einen Kommentar";
    QTest::newRow("reference empty: no value") << "meter.calibration_reference"
                                               << ""
                                               << "";
    QTest::newRow("reference out of range") << "meter.calibration_reference"
                                            << "200"
                                            << "not a number from 20 to 150";
}

void SettingsDialogTest::valuesAreCheckedAsTyped() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, why);
    TempDir dir;
    SettingsDialog dialog(dir.file());
    auto *edit = dialog.findChild<QLineEdit *>(key);
    QVERIFY(edit);
    edit->clear();
    QTest::keyClicks(edit, value);
    auto *reason = dialog.findChild<QLabel *>(key + ".why");
    auto *ok = dialog.findChild<QPushButton *>("SettingsOk");
    if (why.isEmpty()) {
        QCOMPARE(reason->text(), QString());
        QVERIFY(ok->isEnabled());
    } else {
        QVERIFY2(reason->text().startsWith(why), qPrintable(reason->text()));
        QVERIFY(!reason->isHidden());
        QVERIFY(!ok->isEnabled());
        edit->clear(); // and back: OK again
        QVERIFY(ok->isEnabled());
    }
}

void SettingsDialogTest::okWritesTheFileKeepingCommentsAndUnknownLines() {
    TempDir dir;
    std::ofstream(dir.file()) << "# Wohnzimmer, seit Mai\n"
                                 "[trigger]\n"
                                 "; laut genug\n"
                                 "threshold = 75\n"
                                 "[meter]\n"
                                 "source = yes-a-typo\n"
                                 "colour = blue\n"
                                 "[plugins]\n"
                                 "x = 1\n";
    SettingsDialog dialog(dir.file());
    // The file's refused value is shown as it is, and marked.
    auto *source = dialog.findChild<QComboBox *>("meter.source");
    QCOMPARE(source->currentText(), QString("yes-a-typo"));
    QVERIFY(!dialog.findChild<QPushButton *>("SettingsOk")->isEnabled());
    source->setCurrentText("microphone");
    auto *threshold = dialog.findChild<QLineEdit *>("trigger.threshold");
    QCOMPARE(threshold->text(), QString("75"));
    threshold->setText("68");
    dialog.findChild<QLineEdit *>("report.location")->setText("Hof 3, 2. Stock");
    dialog.findChild<QComboBox *>("desktop.tray")->setCurrentText("false");
    QTest::mouseClick(dialog.findChild<QPushButton *>("SettingsOk"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Read(dir.file()), std::string("# Wohnzimmer, seit Mai\n"
                                           "[trigger]\n"
                                           "; laut genug\n"
                                           "threshold = 68\n"
                                           "[meter]\n"
                                           "source = microphone\n"
                                           "colour = blue\n"
                                           "[plugins]\n"
                                           "x = 1\n"
                                           "\n"
                                           "[report]\n"
                                           "location = Hof 3, 2. Stock\n"
                                           "\n"
                                           "[desktop]\n"
                                           "tray = false\n"));
    QCOMPARE(dialog.Written().size(), size_t(4));
}

void SettingsDialogTest::aFileThatCannotBeReadIsNotWritten() {
    TempDir dir;
    std::filesystem::create_directory(dir.file()); // a directory where the file would be
    SettingsDialog dialog(dir.file());
    QVERIFY(!dialog.findChild<QPushButton *>("SettingsOk")->isEnabled());
    QVERIFY(dialog.findChild<QLabel *>("SettingsError")->text().contains("nicht gelesen"));
}

void SettingsDialogTest::ctrlCommaOpensItAndTheThresholdAppliesAtOnce() {
    TempDir dir;
    std::ofstream(dir.file()) << "[assessment]\nvenue_correction = 2\n";
    WindowRig r(dir.file());
    auto *bar = r.form.findChild<QScrollBar *>("HScroll1");
    QCOMPARE(bar->value(), 80);
    // In the context menu, which shows the window's actions.
    QCOMPARE(r.form.contextMenuPolicy(), Qt::ActionsContextMenu);
    auto *entry = r.form.findChild<QAction *>("ShowSettings");
    QVERIFY(entry && r.form.actions().contains(entry));
    QCOMPARE(entry->text(), QString("Einstellungen"));
    QTest::keyClick(r.form.findChild<QWidget *>("Text2"), Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(r.dialog() && r.dialog()->isVisible());
    QCOMPARE(r.dialog()->windowTitle(), QString("Einstellungen"));
    r.dialog()->findChild<QLineEdit *>("trigger.threshold")->setText("62");
    r.dialog()->findChild<QLineEdit *>("mqtt.port")->setText("x"); // refused
    QVERIFY(!r.dialog()->findChild<QPushButton *>("SettingsOk")->isEnabled());
    r.dialog()->findChild<QLineEdit *>("mqtt.port")->setText("8883");
    QTest::mouseClick(r.dialog()->findChild<QPushButton *>("SettingsOk"), Qt::LeftButton);
    QTRY_COMPARE(r.calls, 1);
    QCOMPARE(bar->value(), 62);
    QCOMPARE(r.form.findChild<QLabel *>("Label1")->text(),
             QString(" 62 dB(A)")); // as the window writes it
    QCOMPARE(r.said, std::string());
    QCOMPARE(r.applied.size(), size_t(2));
    // Moved by hand, the scroll bar stays where it is when OK leaves the threshold alone.
    bar->setValue(90);
    QTest::keyClick(r.form.findChild<QWidget *>("Text2"), Qt::Key_Comma, Qt::ControlModifier);
    QTRY_VERIFY(r.dialog());
    r.dialog()->findChild<QLineEdit *>("report.instrument")->setText("Klasse 1");
    QTest::mouseClick(r.dialog()->findChild<QPushButton *>("SettingsOk"), Qt::LeftButton);
    QTRY_COMPARE(r.calls, 2);
    QCOMPARE(bar->value(), 90);
    QCOMPARE(r.form.findChild<QLabel *>("Label1")->text(), QString(" 90 dB(A)"));
}

void SettingsDialogTest::whatWaitsForARestartIsNamed() {
    TempDir dir;
    SettingsDialog dialog(dir.file());
    auto *restart = dialog.findChild<QLabel *>("SettingsRestart");
    dialog.findChild<QLineEdit *>("trigger.threshold")->setText("70");
    QCOMPARE(restart->text(), QString());
    dialog.findChild<QLineEdit *>("storage.directory")->setText("~/Laerm");
    dialog.findChild<QComboBox *>("meter.source")->setCurrentText("microphone");
    QCOMPARE(restart->text(), QString::fromUtf8("Wirkt erst nach einem Neustart: [meter] source, "
                                                "[storage] directory"));
    QVERIFY(dialog.findChild<QLabel *>("storage.directory.help")
                ->text()
                .endsWith("(nach einem Neustart)"));
}

void SettingsDialogTest::theFilesMessagesShowInTheNoticeLine() {
    TempDir dir;
    WindowRig r(dir.file());
    const std::string said = "a.conf:2: [trigger] threshold = 8O: not a whole number from 50 to "
                             "100; using 80\na.conf:5: [meter] colour: unknown key, ignored\n";
    ShowSettingsMessages(r.form, said);
    auto *notice = r.form.findChild<QLabel *>("Notice");
    QVERIFY(notice && !notice->isHidden());
    QCOMPARE(notice->text(), QString("Einstellungen: 2 Hinweise"));
    QVERIFY(r.form.toolTip().contains("threshold = 8O: not a whole number"));
    QVERIFY(r.form.toolTip().contains("[meter] colour: unknown key"));
    // The file mended (OK in the dialog): the line goes.
    ShowSettingsMessages(r.form, "");
    QTRY_VERIFY(notice->isHidden() || notice->text().isEmpty());
    QVERIFY(!r.form.toolTip().contains("unknown key"));
}

QTEST_MAIN(SettingsDialogTest)
#include "settings_dialog_test.moc"
