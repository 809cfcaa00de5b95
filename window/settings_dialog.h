// "Einstellungen": every key of the settings file on a page of its section,
// each with its help, checked as typed. OK writes the file (its comments and
// unknown lines kept) and says which changes wait for the next start.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "settings.h"

class QDialogButtonBox;
class QLabel;
class QTabWidget;
class Form1;

class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    // The file at path as it reads now; a file that cannot be read is shown
    // with its defaults and cannot be saved.
    explicit SettingsDialog(const std::string &path, QWidget *parent = nullptr);

    // What OK wrote, key by key; empty before OK.
    const std::vector<settings::Change> &Written() const { return written_; }

    void accept() override;

  private:
    struct Row {
        const settings::Key *key;
        QWidget *editor;   // a QLineEdit, or a QComboBox for flags and choices
        QLabel *why;       // the reason a value is refused
        std::string shown; // the value as the dialog opened with it
        bool inFile;
    };
    std::string Text(const Row &row) const;
    // Why the value typed is refused; empty when it fits.
    std::string Refused(const Row &row) const;
    void Check();

    std::string path_;
    bool writable_ = true;
    std::vector<Row> rows_;
    QTabWidget *pages_;
    QLabel *restart_;
    QLabel *error_;
    QDialogButtonBox *buttons_;
    std::vector<settings::Change> written_;
};

// The window's "Einstellungen" (context menu, Ctrl+Comma) on the file at
// path. After OK the window takes at once what it can (the threshold, the
// Pegelampel's correction), then `applied` gets the keys written and the
// file as it reads now, with what reading it said (empty: nothing wrong).
using SettingsApplied = std::function<void(const std::vector<settings::Change> &written,
                                           settings::Settings &file, const std::string &said)>;
void OfferSettings(Form1 &form, const std::string &path, SettingsApplied applied);

// What reading the settings file said (one message a line), in the window's
// notice line as a count and in its tooltip in full; nothing clears it.
void ShowSettingsMessages(Form1 &form, const std::string &messages);
