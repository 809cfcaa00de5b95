// The program's one window: its controls, their layout in twips, and the
// wiring of each event to one operation of the core.
#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include "history.h"
#include "monitor.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollBar;
class QTimer;

class Form1 : public QWidget, public Form {
    Q_OBJECT

  public:
    Form1(SerialLine &serial, Multimedia &media, QWidget *parent = nullptr);

    // The Load event: runs before the window is first shown.
    void Load();
    // True once Unload has run.
    bool Unloaded() const { return unloaded_; }
    // The history to feed after each operation and to show in the window
    // "Verlauf" (context menu, Ctrl+H). Set once, before Load.
    void SetHistory(LevelHistory *history);
    void ShowHistory();

    static double Log10(double x);
    static double Exp10(double x);

    std::string Text1Text() override;
    void SetText2Text(const std::string &text) override;
    void SetForm1Caption(const std::string &text) override;
    int HScroll1Value() override;
    void SetLabel1Caption(const std::string &text) override;
    std::string Command2Caption() override;
    void SetCommand2Caption(const std::string &text) override;
    void SetButtonEnabled(RecordingButton button, bool enabled) override;
    bool ButtonEnabled(RecordingButton button) override;
    void ShowMessage(const std::string &text) override;

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void CreateControls();
    void ApplyFontsAndColours();
    void PlaceControls();
    void SetTabOrder();
    void Wire();
    void Run(void (*operation)(Core &));
    void DropOverdueTick();
    void FeedHistory(void (*operation)(Core &));
    QPushButton *Button(RecordingButton button) const;

    Monitor state_;
    Core core_;
    bool busy_ = false;
    bool closeRequested_ = false;
    bool unloaded_ = false;
    QPointer<QMessageBox> messageBox_;
    LevelHistory *history_ = nullptr;
    std::optional<OperationJournal> historyFeed_;
    HistoryWindow *historyWindow_ = nullptr;

    QLineEdit *Text2 = nullptr;
    QPushButton *Command5 = nullptr;
    QLineEdit *Text1 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    QPushButton *Command4 = nullptr;
    QScrollBar *HScroll1 = nullptr;
    QLabel *Label1 = nullptr;
    QTimer *Timer1 = nullptr;
};
