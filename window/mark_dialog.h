// "Markieren": a small dialog for a mark in the diary (kind, room, effect,
// witness, text) of the moment it was opened.
#pragma once

#include <QDialog>

#include "mark.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

class MarkDialog : public QDialog {
    Q_OBJECT

  public:
    // t: the moment the mark is of (ms since the epoch).
    MarkDialog(int64_t t, QWidget *parent = nullptr);
    // The fields as given, cleaned (lengths are held to their limits here).
    Mark Result() const;

  private:
    int64_t t_;
    QComboBox *kind_;
    QLineEdit *room_, *effect_, *witness_;
    QPlainTextEdit *text_;
};
