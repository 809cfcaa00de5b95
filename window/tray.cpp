#include "tray.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "form1.h"
#include "texts.h"

namespace {

// A dot: green while watching, red while recording; no image files to ship.
QIcon Dot(bool recording) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(recording ? QColor(200, 30, 30) : QColor(40, 160, 60));
    painter.drawEllipse(3, 3, 26, 26);
    return QIcon(pixmap);
}

} // namespace

TrayIcon::TrayIcon(Form1 &form, const QString &meter)
    : form_(form), meter_(meter), level_(QString::fromUtf8("–")) {
    menu_ = new QMenu;
    QAction *show = menu_->addAction(Tx("Show the window"));
    show->setObjectName("TrayShow");
    connect(show, &QAction::triggered, &form_, [this] {
        form_.showNormal();
        form_.raise();
        form_.activateWindow();
    });
    QAction *history = menu_->addAction(Tx("History"));
    history->setObjectName("TrayHistory");
    connect(history, &QAction::triggered, &form_, &Form1::ShowHistory);
    QAction *mark = menu_->addAction(Tx("Mark …"));
    mark->setObjectName("TrayMark");
    connect(mark, &QAction::triggered, this, &TrayIcon::MarkWanted);
    menu_->addSeparator();
    QAction *quit = menu_->addAction(Tx("Quit"));
    quit->setObjectName("TrayQuit");
    connect(quit, &QAction::triggered, &form_, &QWidget::close);

    icon_ = new QSystemTrayIcon(Dot(false), this);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, &form_, [this](auto reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            form_.showNormal();
            form_.raise();
            form_.activateWindow();
        }
    });
    Refresh();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
}

TrayIcon::~TrayIcon() {
    delete menu_;
}

void TrayIcon::ShowLevel(double level, bool answered, char weighting) {
    const QString text = answered ? QString::number(level, 'f', 1) + " dB(" + QChar(weighting) + ")"
                                  : Tx("no reading");
    if (text == level_)
        return;
    level_ = text;
    Refresh();
}

void TrayIcon::ShowRecording(const std::string &file) {
    const QString text = QString::fromStdString(file);
    if (text == recording_)
        return;
    const bool changed = text.isEmpty() != recording_.isEmpty();
    recording_ = text;
    if (changed)
        icon_->setIcon(Dot(!recording_.isEmpty()));
    Refresh();
}

QString TrayIcon::ToolTip() const {
    return icon_->toolTip();
}

bool TrayIcon::Visible() const {
    return icon_->isVisible();
}

void TrayIcon::Refresh() {
    const QString level = meter_.isEmpty() ? level_ : meter_ + ": " + level_;
    const QString recording =
        recording_.isEmpty() ? Tx("not recording") : Tx("Recording: %1").arg(recording_);
    icon_->setToolTip("Schallwarte " + QString::fromUtf8("– ") + level + "\n" + recording);
}
