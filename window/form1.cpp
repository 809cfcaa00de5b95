#include "form1.h"
#include "mark_dialog.h"
#include "texts.h"

#include <chrono>
#include <cmath>

#include <QAction>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace {
using namespace std::chrono_literals;

#if defined(SCHALLWARTE_TICK_MS) && SCHALLWARTE_TICK_MS > 0
constexpr std::chrono::milliseconds kTick{SCHALLWARTE_TICK_MS}; // soak runs only
#else
constexpr std::chrono::milliseconds kTick = 500ms;
#endif

constexpr double kTwipsPerInch = 1440.0;
constexpr double kFormPoints = 8.25;
constexpr double kLevelPoints = 24;
constexpr double kPortPoints = 12;
constexpr int kThresholdMin = 50;
constexpr int kThresholdMax = 100;
constexpr int kThresholdStart = 80;

struct Twips {
    int left, top, width, height;
};
constexpr Twips kClientArea{1590, 1500, 4380, 4065};
constexpr Twips kText2{240, 240, 3135, 675};
constexpr Twips kCommand5{240, 1200, 1215, 375};
constexpr Twips kText1{1680, 1200, 255, 360};
constexpr Twips kCommand1{240, 2520, 1815, 495};
constexpr Twips kCommand2{2280, 2520, 1815, 495};
constexpr Twips kCommand3{240, 3240, 1815, 495};
constexpr Twips kCommand4{2280, 3240, 1815, 495};
constexpr Twips kHScroll1{240, 1920, 2655, 375};
constexpr Twips kLabel1{3120, 2040, 1095, 255};
constexpr Twips kNotice{240, 3780, 3855, 255}; // below the buttons, in the spare strip

QString Utf8(const std::string &text) {
    return QString::fromStdString(text);
}

// The old face where it is installed, else the nearest sans face here. The
// layout was made for a narrow face: in DejaVu Sans Bold "Aufnahme apspielen"
// is wider than its button, in the condensed cut every caption fits.
QString FaceName() {
    const QStringList present = QFontDatabase::families();
    for (const char *face :
         {"MS Sans Serif", "Microsoft Sans Serif", "DejaVu Sans Condensed", "DejaVu Sans"})
        if (present.contains(QLatin1String(face), Qt::CaseInsensitive))
            return QLatin1String(face);
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont Face(double points, bool bold) {
    QFont font(FaceName());
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

Form1::Form1(SerialLine &serial, Multimedia &media, QWidget *parent)
    : Form1(serial, media, ownMeter_, ownClock_, noJournal_, parent) {}

Form1::Form1(SerialLine &serial, Multimedia &media, Meter &meter, Clock &clock, Journal &journal,
             QWidget *parent)
    : QWidget(parent), ownMeter_(serial), session_(*this, media, meter, clock, journal, ticker_) {
    setObjectName("Form1");
    setWindowTitle(kAppName);
    session_.Watch(*this);
    CreateControls();
    ticker_.timer = Timer1;
    ApplyFontsAndColours();
    PlaceControls();
    SetTabOrder();
    Wire();
    Timer1->start(kTick);
}

// Verlauf and the Pegelampel draw from the session's levels: they go first.
Form1::~Form1() {
    delete historyWindow_;
    delete lightWindow_;
}

std::chrono::milliseconds Form1::TickInterval() const {
    return Timer1->intervalAsDuration();
}

void Form1::SetTickInterval(std::chrono::milliseconds interval) {
    Timer1->start(interval);
}

void Form1::CreateControls() {
    Text2 = new QLineEdit("0", this);
    Command5 = new QPushButton("Open COM", this);
    Text1 = new QLineEdit("1", this);
    Command1 = new QPushButton("Aufnahme Start", this);
    Command2 = new QPushButton(kPauseCaption, this);
    Command3 = new QPushButton("Aufnahme Stop", this);
    Command4 = new QPushButton("Aufnahme apspielen", this);
    HScroll1 = new QScrollBar(Qt::Horizontal, this);
    Label1 = new QLabel("80 dB(A)", this);
    Timer1 = new QTimer(this);

    Command2->setEnabled(false);
    Command3->setEnabled(false);
    Command4->setEnabled(false);
    HScroll1->setRange(kThresholdMin, kThresholdMax);
    HScroll1->setValue(kThresholdStart);
    // Change comes after an arrow or page click or when the thumb is let
    // go, never while it is dragged.
    HScroll1->setTracking(false);
    HScroll1->setFocusPolicy(Qt::StrongFocus);
    Label1->setAutoFillBackground(true);

    const std::pair<QObject *, const char *> names[] = {
        {Text2, "Text2"},       {Command5, "Command5"}, {Text1, "Text1"},
        {Command1, "Command1"}, {Command2, "Command2"}, {Command3, "Command3"},
        {Command4, "Command4"}, {HScroll1, "HScroll1"}, {Label1, "Label1"},
        {Timer1, "Timer1"}};
    for (auto [control, name] : names)
        control->setObjectName(name);
}

void Form1::ApplyFontsAndColours() {
    setFont(Face(kFormPoints, true));
    Text2->setFont(Face(kLevelPoints, true));
    Text1->setFont(Face(kPortPoints, false));

    // The 3-D light colour is the palette's midlight; Light is the bright
    // highlight edge.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Midlight));
    colours.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    setPalette(colours);
    setAutoFillBackground(true);
}

void Form1::PlaceControls() {
    const int dpiX = logicalDpiX();
    const int dpiY = logicalDpiY();
    auto x = [dpiX](int twips) { return qRound(twips * dpiX / kTwipsPerInch); };
    auto y = [dpiY](int twips) { return qRound(twips * dpiY / kTwipsPerInch); };
    auto place = [&](QWidget *control, const Twips &at) {
        control->setGeometry(x(at.left), y(at.top), x(at.width), y(at.height));
    };
    place(Text2, kText2);
    place(Command5, kCommand5);
    place(Text1, kText1);
    place(Command1, kCommand1);
    place(Command2, kCommand2);
    place(Command3, kCommand3);
    place(Command4, kCommand4);
    place(HScroll1, kHScroll1);
    place(Label1, kLabel1);
    move(x(kClientArea.left), y(kClientArea.top));
    setFixedSize(x(kClientArea.width), y(kClientArea.height));
}

void Form1::SetTabOrder() {
    QWidget *order[] = {Text2, Command5, Text1, Command1, Command2, Command3, Command4, HScroll1};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    Text2->setFocus();
}

void Form1::Wire() {
    connect(Command5, &QPushButton::clicked, this, [this] { Run(OpenPort); });
    connect(Command1, &QPushButton::clicked, this, [this] { Run(StartRecording); });
    connect(Command2, &QPushButton::clicked, this, [this] { Run(TogglePause); });
    connect(Command3, &QPushButton::clicked, this, [this] { Run(StopRecording); });
    connect(Command4, &QPushButton::clicked, this, [this] { Run(PlayRecording); });
    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { Run(UpdateThreshold); });
    connect(Timer1, &QTimer::timeout, this, &Form1::Tick);
}

void Form1::Load() {
    session_.Start();
    CloseIfAsked();
}

// Every event runs its operation to the end before the next one: what falls
// due inside a nested loop (the message box) is dropped, not queued.
void Form1::Run(Session::Operation operation) {
    session_.Run(operation);
    CloseIfAsked();
}

void Form1::Tick() {
    session_.Tick();
    CloseIfAsked();
}

// A close that came inside an operation, once it has ended.
void Form1::CloseIfAsked() {
    if (closeRequested_ && !session_.Busy())
        close();
}

void Form1::OperationRan(const char *name, const Monitor &state, std::chrono::microseconds took) {
    if (tracer_)
        tracer_(name, state, *this, took);
    if (session_.Ended())
        return; // the shut-down: nothing more to follow
    if (historyWindow_)
        historyWindow_->Follow();
    if (lightWindow_)
        lightWindow_->Follow();
}

bool Form1::TimerTicker::Overdue() {
    return timer->isActive() && timer->remainingTime() == 0;
}

void Form1::TimerTicker::Restart() {
    timer->start();
}

void Form1::SetNotice(Notice which, const std::string &line, const std::string &detail) {
    const bool raised = !line.empty() && !notices_.count(which);
    if (line.empty())
        notices_.erase(which);
    else
        notices_[which] = {line, detail.empty() ? line : detail};
    ShowNotices();
    if (raised)
        emit NoticeRaised(which, Utf8(line), Utf8(notices_[which].second));
}

void Form1::SetToolTipHead(const std::string &line) {
    toolTipHead_ = line;
    ShowNotices();
}

void Form1::ShowNotices() {
    QStringList details;
    if (!toolTipHead_.empty())
        details << Utf8(toolTipHead_);
    for (const auto &entry : notices_)
        details << Utf8(entry.second.second);
    setToolTip(details.join("\n"));
    if (!notice_) {
        if (notices_.empty())
            return;
        notice_ = new QLabel(this);
        notice_->setObjectName("Notice");
        QPalette colours = notice_->palette();
        colours.setColor(QPalette::WindowText, Qt::darkRed);
        notice_->setPalette(colours);
        const double dpiX = logicalDpiX() / kTwipsPerInch, dpiY = logicalDpiY() / kTwipsPerInch;
        notice_->setGeometry(qRound(kNotice.left * dpiX), qRound(kNotice.top * dpiY),
                             qRound(kNotice.width * dpiX), qRound(kNotice.height * dpiY));
    }
    // One line for all: in full where that fits, else each by the words
    // before its colon ("Speicher fast voll"); the tooltip has them in full.
    QStringList lines, heads;
    for (const auto &entry : notices_) {
        const std::string &line = entry.second.first;
        lines << Utf8(line);
        heads << Utf8(line.substr(0, line.find(':')));
    }
    const QFontMetrics metrics = notice_->fontMetrics();
    QString text = lines.join(QString::fromUtf8(" · "));
    if (metrics.horizontalAdvance(text) > notice_->width())
        text = metrics.elidedText(lines.size() == 1 ? text : heads.join("; "), Qt::ElideRight,
                                  notice_->width());
    notice_->setText(text);
    notice_->setVisible(!notices_.empty());
}

void Form1::HoldRecordings(bool held) {
    session_.HoldRecordings(held);
    CloseIfAsked();
}

void Form1::SetThreshold(int db) {
    HScroll1->setValue(db);
}

void Form1::SetHistory(const LevelHistory *history) {
    if (history_ || !history)
        return;
    history_ = history;
    auto *show = new QAction(Tx("History"), this);
    show->setObjectName("ShowHistory");
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(show, &QAction::triggered, this, &Form1::ShowHistory);
    addAction(show);
    auto *light = new QAction(Tx("Level light"), this);
    light->setObjectName("ShowLevelLight");
    light->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    connect(light, &QAction::triggered, this, &Form1::ShowLevelLight);
    addAction(light);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void Form1::SetMarking(std::function<void(const Mark &mark)> save) {
    if (saveMark_ || !save)
        return;
    saveMark_ = std::move(save);
    auto *mark = new QAction(Tx("Mark"), this);
    mark->setObjectName("ShowMarking");
    mark->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(mark, &QAction::triggered, this, &Form1::ShowMarking);
    addAction(mark);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void Form1::ShowMarking() {
    if (!saveMark_)
        return;
    // Of the moment it opened, however long the typing takes.
    auto *dialog = new MarkDialog(session_.Time().NowMs(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { saveMark_(dialog->Result()); });
    dialog->open();
}

void Form1::ShowLevelLight() {
    if (!history_)
        return;
    if (!lightWindow_)
        lightWindow_ = new LevelLightWindow(*history_, lightCorrection_, this);
    lightWindow_->show();
    lightWindow_->raise();
    lightWindow_->activateWindow();
}

void Form1::ShowHistory() {
    if (!history_)
        return;
    if (!historyWindow_)
        historyWindow_ = new HistoryWindow(*history_, this);
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->activateWindow();
}

void Form1::closeEvent(QCloseEvent *event) {
    if (session_.Ended()) {
        event->accept();
        return;
    }
    if (session_.Busy()) {
        // Closed from outside (a signal) inside an operation: finish it first.
        closeRequested_ = true;
        if (messageBox_)
            messageBox_->reject();
        event->ignore();
        return;
    }
    Timer1->stop();
    session_.End();
    event->accept();
}

double Form1::Log10(double x) {
    return std::log(x) / std::log(10.0);
}

double Form1::Exp10(double x) {
    return std::exp(x * std::log(10.0));
}

std::string Form1::Text1Text() {
    return Text1->text().toStdString();
}

void Form1::SetText2Text(const std::string &text) {
    Text2->setText(Utf8(text));
}

void Form1::SetForm1Caption(const std::string &text) {
    setWindowTitle(Utf8(text));
}

int Form1::HScroll1Value() {
    return HScroll1->value();
}

void Form1::SetLabel1Caption(const std::string &text) {
    Label1->setText(Utf8(text));
}

std::string Form1::Command2Caption() {
    return Command2->text().toStdString();
}

void Form1::SetCommand2Caption(const std::string &text) {
    Command2->setText(Utf8(text));
}

QPushButton *Form1::Button(RecordingButton button) const {
    switch (button) {
    case RecordingButton::Command1:
        return Command1;
    case RecordingButton::Command2:
        return Command2;
    case RecordingButton::Command3:
        return Command3;
    case RecordingButton::Command4:
        return Command4;
    }
    return Command1;
}

void Form1::SetButtonEnabled(RecordingButton button, bool enabled) {
    Button(button)->setEnabled(enabled);
}

bool Form1::ButtonEnabled(RecordingButton button) {
    return Button(button)->isEnabled();
}

void Form1::ShowMessage(const std::string &text) {
    QMessageBox box(QMessageBox::NoIcon, kAppName, Utf8(text), QMessageBox::Ok, this);
    box.setObjectName("Message");
    messageBox_ = &box;
    box.exec();
    messageBox_ = nullptr;
}
