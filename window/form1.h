// The program's one window: its controls, their layout in twips, and the
// wiring of each event to one operation of the session, which runs them.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include <QPointer>
#include <QWidget>

#include "defaults.h"
#include "history.h"
#include "level_light.h"
#include "mark.h"
#include "monitor.h"
#include "serial_meter.h"
#include "session.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QScrollBar;
class QTimer;

class Form1 : public QWidget, public Form, private SessionEvents {
    Q_OBJECT

  public:
    // The serial meter on `serial`, the wall clock, and no record kept.
    Form1(SerialLine &serial, Multimedia &media, QWidget *parent = nullptr);
    Form1(SerialLine &serial, Multimedia &media, Meter &meter, Clock &clock, Journal &journal,
          QWidget *parent = nullptr);
    ~Form1() override;

    // The Load event: runs before the window is first shown.
    void Load();
    // True once Unload has run.
    bool Unloaded() const { return session_.Ended(); }
    // The monitor behind the window. Its guard and watchers are set before Load.
    Session &TheSession() { return session_; }
    // The history shown in the window "Verlauf" (context menu, Ctrl+H); it
    // is redrawn after each operation while open. Set once, before Load.
    void SetHistory(const LevelHistory *history);
    void ShowHistory();
    // "Markieren" (context menu, Ctrl+M): a dialog whose saved mark, of the
    // moment it opened, goes to save. Set once, before Load.
    void SetMarking(std::function<void(const Mark &mark)> save);
    void ShowMarking();
    // The venue's traffic light "Pegelampel" (context menu, Ctrl+L), from the
    // same history; correction: dB from the measuring point to the audience.
    void SetLevelLightCorrection(double correction) { lightCorrection_ = correction; }
    void ShowLevelLight();

    // What is wrong without stopping the monitor, each condition on its own.
    enum class Notice { Record, Disk, Port, Audio, Settings };
    // A line below the buttons names every condition that holds, and goes
    // only when none does; `detail` is the condition's line in the tooltip.
    // An empty `line` clears the condition. The window's own controls stay
    // as they are.
    void SetNotice(Notice which, const std::string &line, const std::string &detail = {});
    // The tooltip's first line, above the conditions' ("Messgerät: Mikrofon").
    void SetToolTipHead(const std::string &line);

  signals:
    // A condition that did not hold before now does (for a notification).
    void NoticeRaised(Form1::Notice which, const QString &line, const QString &detail);

  public:
    // The scroll bar moved to db (clamped to its range), as if by hand: the
    // threshold and its label follow. After Load.
    void SetThreshold(int db);
    // While held, no recording starts and "Aufnahme Start" is disabled;
    // holding stops and saves a running recording, as soon as no other
    // operation runs.
    void HoldRecordings(bool held);
    // After Load: the next recording's number follows `highest` at least.
    void ContinueNumberingAfter(int highest) {
        ::ContinueNumberingAfter(session_.State(), highest);
    }

    // Called after every operation and after the shut-down with how long it
    // ran: the test build's trace.
    using Tracer = void (*)(const char *operation, const Monitor &state, const QWidget &window,
                            std::chrono::microseconds took);
    void TraceOperations(Tracer tracer) { tracer_ = tracer; }
    std::chrono::milliseconds TickInterval() const;
    void SetTickInterval(std::chrono::milliseconds interval);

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
    void Run(Session::Operation operation);
    void Tick();
    void CloseIfAsked();
    void OperationRan(const char *name, const Monitor &state,
                      std::chrono::microseconds took) override;
    QPushButton *Button(RecordingButton button) const;
    void ShowNotices();

    // Timer1 as the session's ticker.
    class TimerTicker : public Ticker {
      public:
        QTimer *timer = nullptr;
        bool Overdue() override;
        void Restart() override;
    };

    SerialMeter ownMeter_;
    SystemClock ownClock_;
    NoJournal noJournal_;
    TimerTicker ticker_;
    Session session_;
    bool closeRequested_ = false;
    Tracer tracer_ = nullptr;
    QPointer<QMessageBox> messageBox_;
    const LevelHistory *history_ = nullptr;
    HistoryWindow *historyWindow_ = nullptr;
    std::function<void(const Mark &mark)> saveMark_;
    LevelLightWindow *lightWindow_ = nullptr;
    double lightCorrection_ = 0;
    QLabel *notice_ = nullptr;
    std::map<Notice, std::pair<std::string, std::string>> notices_; // line, detail
    std::string toolTipHead_;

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
