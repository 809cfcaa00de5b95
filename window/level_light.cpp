#include "level_light.h"

#include <cmath>
#include <ctime>

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "texts.h"

namespace {
constexpr int kLampColumn = 130; // px left of the figures
constexpr int kLampRadius = 34;
constexpr int64_t kMinuteMs = 60'000;

double Energy(double level) {
    return std::pow(10.0, level / 10.0);
}

double Tenth(double value) {
    return std::round(value * 10) / 10;
}

QString ClockOf(int64_t t) {
    return QDateTime::fromMSecsSinceEpoch(t).toString("HH:mm");
}

QFont Sized(QFont font, double points, bool bold) {
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}
} // namespace

int64_t HalfHourStart(int64_t t) {
    std::time_t seconds = static_cast<std::time_t>(t / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return (int64_t(seconds) - (tm.tm_min % 30) * 60 - tm.tm_sec) * 1000;
}

LevelLight LevelLight::At(const std::deque<KeptReading> &readings, int64_t now, double correction,
                          int64_t tickMs) {
    LevelLight light;
    light.from = HalfHourStart(now);
    light.to = light.from + kHalfHourMs;
    double energy = 0, lastMinute = 0;
    int answers = 0, lastAnswers = 0;
    for (auto r = readings.rbegin(); r != readings.rend() && r->t >= light.from; ++r) {
        if (r->t > now || !r->Answered())
            continue;
        const double e = Energy(r->level + correction);
        energy += e;
        ++answers;
        if (r->t > now - kMinuteMs) {
            lastMinute += e;
            ++lastAnswers;
        }
    }
    if (answers)
        light.laeq = 10 * std::log10(energy / answers);
    if (lastAnswers)
        light.current = 10 * std::log10(lastMinute / lastAnswers);
    // The half-hour's energy budget, in readings of tickMs at the limit.
    const double budget = Energy(kLimit) * double(kHalfHourMs) / double(tickMs);
    light.spent = energy > budget;
    if (light.current && !light.spent) {
        const double minutes = (budget - energy) / Energy(*light.current) * tickMs / kMinuteMs;
        if (minutes < double(light.to - now) / kMinuteMs)
            light.minutesLeft = minutes;
    }
    if (light.spent || (light.laeq && Tenth(*light.laeq) > kLimit))
        light.colour = Colour::Red;
    else if (light.laeq && Tenth(*light.laeq) >= kLimit - kAmberBelow)
        light.colour = Colour::Amber;
    return light;
}

QString LevelLight::Forecast() const {
    if (spent)
        return Tx("limit exceeded in this half hour");
    if (!current)
        return Tx("no reading yet in this half hour");
    const int level = int(std::lround(*current));
    if (!minutesLeft)
        return Tx("at %1 dB no excess until %2").arg(level).arg(ClockOf(to));
    const int minutes = int(std::floor(*minutesLeft));
    return QString::fromUtf8(messages::TrN("%1 minute left at %2 dB", "%1 minutes left at %2 dB",
                                           unsigned(minutes)))
        .arg(minutes)
        .arg(level);
}

LevelLightWindow::LevelLightWindow(const LevelHistory &history, double correction, QWidget *parent)
    : QWidget(parent, Qt::Window), history_(history), correction_(correction) {
    setObjectName("LevelLight");
    setWindowTitle(Tx("Level light"));
    // Closing the main window ends the program even while this one is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    laeq_ = new QLabel(this);
    laeq_->setObjectName("LightLaeq");
    laeq_->setFont(Sized(font(), 34, true));
    laeq_->setMinimumWidth(QFontMetrics(laeq_->font()).horizontalAdvance("188.8 dB(A)"));
    limit_ = new QLabel(this);
    limit_->setObjectName("LightLimit");
    limit_->setFont(Sized(font(), 12, false));
    forecast_ = new QLabel(this);
    forecast_->setObjectName("LightForecast");
    forecast_->setFont(Sized(font(), 16, true));
    auto *figures = new QVBoxLayout;
    figures->addStretch();
    figures->addWidget(laeq_);
    figures->addWidget(limit_);
    figures->addSpacing(12);
    figures->addWidget(forecast_);
    figures->addStretch();
    auto *layout = new QHBoxLayout(this);
    layout->addSpacing(kLampColumn);
    layout->addLayout(figures, 1);
    resize(560, 3 * 2 * kLampRadius + 60);
    Update();
}

QPoint LevelLightWindow::LampCentre(LevelLight::Colour colour) const {
    const int row = colour == LevelLight::Colour::Red     ? 0
                    : colour == LevelLight::Colour::Amber ? 1
                                                          : 2;
    const int step = 2 * kLampRadius + 12;
    const int top = (height() - 3 * step + 12) / 2 + kLampRadius;
    return {kLampColumn / 2 + 6, top + row * step};
}

void LevelLightWindow::Follow() {
    if (!isVisible())
        return;
    Update();
    update();
}

void LevelLightWindow::showEvent(QShowEvent *event) {
    Update();
    QWidget::showEvent(event);
}

void LevelLightWindow::Update() {
    const auto latest = history_.Latest();
    light_ = latest ? LevelLight::At(history_.Readings(), *latest, correction_) : LevelLight{};
    laeq_->setText(light_.laeq ? QString::number(*light_.laeq, 'f', 1) + " dB(A)"
                               : QString::fromUtf8("–"));
    QString span = latest ? ClockOf(light_.from) + QString::fromUtf8("–") + ClockOf(light_.to) : "";
    limit_->setText(Tx("LAeq of the half hour %1, limit %2 dB(A)%3")
                        .arg(span)
                        .arg(LevelLight::kLimit, 0, 'f', 0)
                        .arg(correction_ != 0
                                 ? Tx(" (correction %1 dB)").arg(correction_, 0, 'f', 1)
                                 : QString()));
    forecast_->setText(latest ? light_.Forecast() : Tx("no reading yet"));
}

void LevelLightWindow::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x20, 0x20, 0x20));
    const QPoint top = LampCentre(LevelLight::Colour::Red);
    const QPoint bottom = LampCentre(LevelLight::Colour::Green);
    painter.drawRoundedRect(
        QRect(QPoint(top.x() - kLampRadius - 8, top.y() - kLampRadius - 8),
              QPoint(bottom.x() + kLampRadius + 8, bottom.y() + kLampRadius + 8)),
        14, 14);
    const bool measured = light_.laeq.has_value();
    for (auto [colour, lit] : {std::pair{LevelLight::Colour::Red, kRed},
                               {LevelLight::Colour::Amber, kAmber},
                               {LevelLight::Colour::Green, kGreen}}) {
        painter.setBrush(measured && light_.colour == colour ? lit : kOff);
        painter.drawEllipse(LampCentre(colour), kLampRadius, kLampRadius);
    }
}
