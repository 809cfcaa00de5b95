// The tray icon beside the window: its tooltip says the level and whether a
// recording runs, its menu shows the window, Verlauf, Markieren and quits.
// Out of the way of the window's own controls; [desktop] tray = false leaves
// it out.
#pragma once

#include <string>

#include <QObject>
#include <QString>

class Form1;
class QMenu;
class QSystemTrayIcon;

class TrayIcon : public QObject {
    Q_OBJECT

  public:
    // meter: "" for the serial meter, else its name in the tooltip ("Mikrofon").
    TrayIcon(Form1 &form, const QString &meter);
    ~TrayIcon() override;

    // After each reading: its level in dB(weighting), or none (no answer).
    void ShowLevel(double level, bool answered, char weighting = 'A');
    // The recording running, "" for none.
    void ShowRecording(const std::string &file);

    QString ToolTip() const;
    QMenu *Menu() const { return menu_; }
    // Shown only where the desktop has a tray.
    bool Visible() const;

  signals:
    // "Markieren …": a note at this moment in the record.
    void MarkWanted();

  private:
    void Refresh();

    Form1 &form_;
    QString meter_;
    QString level_;
    QString recording_;
    QSystemTrayIcon *icon_ = nullptr;
    QMenu *menu_ = nullptr;
};
