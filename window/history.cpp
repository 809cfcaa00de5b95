#include "history.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QButtonGroup>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "texts.h"

namespace {
constexpr int kLeftMargin = 52; // level labels
constexpr int kRightMargin = 18;
constexpr int kTopMargin = 26;    // the unit and the recordings' numbers
constexpr int kBottomMargin = 30; // clock times
constexpr double kLevelStep = 10; // dB between grid lines
constexpr double kHeadroom = 5;   // dB kept free above and below
constexpr double kLowest = -30, kHighest = 110;
constexpr double kLeastSpan = 30; // dB shown at least
constexpr double kQuietDefault = 40, kLoudDefault = 90;

const char *const kRangeNames[] = {N_("10 minutes"), N_("1 hour"), N_("1 day")};
const char *const kLaeqCaptions[] = {N_("LAeq 1 min"), N_("LAeq 15 min"), N_("LAeq 60 min")};

QFont Sized(QFont font, double points, bool bold) {
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The threshold that holds at t, if any is known by then.
std::optional<int> ThresholdAt(const std::deque<ThresholdStep> &steps, int64_t t) {
    std::optional<int> holding;
    for (const ThresholdStep &step : steps) {
        if (step.t > t)
            break;
        holding = step.threshold;
    }
    return holding;
}
} // namespace

double HistoryChart::Frame::X(int64_t t) const {
    return plot.left() + double(t - from) * plot.width() / double(to - from);
}

double HistoryChart::Frame::Y(double level) const {
    return plot.top() + (high - level) * plot.height() / (high - low);
}

HistoryChart::HistoryChart(const LevelHistory &history, QWidget *parent)
    : QWidget(parent), history_(history) {
    setObjectName("HistoryChart");
    setMinimumSize(400, 220);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

int64_t HistoryChart::RangeMs(HistoryRange range) {
    switch (range) {
    case HistoryRange::TenMinutes:
        return 10 * 60'000;
    case HistoryRange::OneHour:
        return 3'600'000;
    case HistoryRange::OneDay:
        break;
    }
    return LevelHistory::kDayMs;
}

void HistoryChart::SetRange(HistoryRange range) {
    range_ = range;
    update();
}

// The latest reading stands at the right edge; with none yet, now.
int64_t HistoryChart::RightEdge() const {
    if (auto latest = history_.Latest())
        return *latest;
    return QDateTime::currentMSecsSinceEpoch();
}

QRect HistoryChart::PlotArea() const {
    return rect().adjusted(kLeftMargin, kTopMargin, -kRightMargin, -kBottomMargin);
}

HistoryChart::Frame HistoryChart::CurrentFrame() const {
    const int64_t to = RightEdge(), from = to - RangeMs(range_);
    return FrameFor(history_.Envelope(from, to, std::max(1, PlotArea().width())), from, to);
}

// Whole 10 dB from a little below the quietest to a little above the loudest
// reading or threshold in view, so the scale stays put while levels wander.
HistoryChart::Frame HistoryChart::FrameFor(const std::vector<LevelBucket> &envelope, int64_t from,
                                           int64_t to) const {
    double quiet = INFINITY, loud = -INFINITY;
    for (const LevelBucket &bucket : envelope)
        if (bucket.answered) {
            quiet = std::min<double>(quiet, bucket.min);
            loud = std::max<double>(loud, bucket.max);
        }
    const auto &steps = history_.Thresholds();
    for (size_t i = 0; i < steps.size(); ++i)
        if (i + 1 == steps.size() || steps[i + 1].t > from) {
            quiet = std::min<double>(quiet, steps[i].threshold);
            loud = std::max<double>(loud, steps[i].threshold);
        }
    if (!std::isfinite(quiet)) {
        quiet = kQuietDefault;
        loud = kLoudDefault;
    }
    Frame frame;
    frame.plot = PlotArea();
    frame.from = from;
    frame.to = to;
    frame.low = std::max(kLowest, std::floor((quiet - kHeadroom) / kLevelStep) * kLevelStep);
    frame.high = std::min(kHighest, std::ceil((loud + kHeadroom) / kLevelStep) * kLevelStep);
    if (frame.high - frame.low < kLeastSpan) {
        frame.low = std::max(kLowest, frame.high - kLeastSpan);
        frame.high = frame.low + kLeastSpan;
    }
    return frame;
}

std::vector<HistoryChart::TimeTick> HistoryChart::TimeTicks(const Frame &frame) const {
    int64_t step = 60'000;
    if (range_ == HistoryRange::OneHour)
        step = 600'000;
    else if (range_ == HistoryRange::OneDay)
        step = 2 * 3'600'000;
    // Whole steps of the local clock at the left edge.
    const int64_t offset =
        int64_t(QDateTime::fromMSecsSinceEpoch(frame.from).offsetFromUtc()) * 1000;
    const int64_t local = frame.from + offset;
    int64_t t = (local / step + (local % step != 0)) * step - offset;
    std::vector<TimeTick> ticks;
    for (; t <= frame.to; t += step)
        ticks.push_back({t, QDateTime::fromMSecsSinceEpoch(t).toString("HH:mm")});
    return ticks;
}

void HistoryChart::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const QRect plot = PlotArea();
    if (plot.width() < 1 || plot.height() < 1)
        return;
    const int64_t to = RightEdge(), from = to - RangeMs(range_);
    const std::vector<LevelBucket> envelope = history_.Envelope(from, to, plot.width());
    const Frame frame = FrameFor(envelope, from, to);
    painter.setFont(Sized(font(), 10, false));
    DrawRecordings(painter, frame);
    DrawGrid(painter, frame);
    DrawThreshold(painter, frame);
    DrawLevels(painter, frame, envelope);
    DrawThresholdLabel(painter, frame);
    DrawRecordingNumbers(painter, frame);
}

// Span of each recording in view, shaded over the plot's full height; its
// pauses lighter.
void HistoryChart::DrawRecordings(QPainter &painter, const Frame &frame) const {
    const int left = frame.plot.left(), right = frame.plot.right() + 1;
    auto shade = [&](int64_t from, int64_t to, const QColor &colour) {
        const int x0 = std::clamp(int(std::floor(frame.X(from))), left, right);
        int x1 = std::clamp(int(std::ceil(frame.X(to))), left, right);
        if (x1 - x0 < 2 && x0 < right)
            x1 = std::min(right, x0 + 2); // short ones stay visible
        if (x1 > x0)
            painter.fillRect(x0, frame.plot.top(), x1 - x0, frame.plot.height(), colour);
    };
    for (const RecordingSpan &span : history_.Recordings()) {
        const int64_t end = span.open ? frame.to : span.end;
        if (end < frame.from || span.start > frame.to)
            continue;
        shade(span.start, end, kRecording);
        for (const RecordingSpan::Pause &pause : span.pauses)
            shade(pause.from, pause.to ? pause.to : end, kPaused);
    }
}

void HistoryChart::DrawGrid(QPainter &painter, const Frame &frame) const {
    painter.setPen(QPen(kGrid, 1));
    painter.setBrush(Qt::NoBrush);
    const QFontMetrics metrics(painter.font());
    for (double level = frame.low; level <= frame.high + 0.01; level += kLevelStep) {
        const int y = int(std::floor(frame.Y(level)));
        painter.setPen(QPen(kGrid, 1));
        painter.drawLine(frame.plot.left(), y, frame.plot.right(), y);
        painter.setPen(kText);
        const QRect label(0, y - metrics.height() / 2, kLeftMargin - 6, metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, QString::number(level));
    }
    painter.drawText(QRect(0, 0, kLeftMargin + 40, kTopMargin - 8), Qt::AlignLeft | Qt::AlignBottom,
                     " dB(A)");
    int labelsEnd = -1; // in a narrow window a label that would overlap is left out
    for (const TimeTick &tick : TimeTicks(frame)) {
        const int x = int(std::floor(frame.X(tick.t)));
        painter.setPen(QPen(kGrid, 1));
        painter.drawLine(x, frame.plot.top(), x, frame.plot.bottom());
        const int width = metrics.horizontalAdvance(tick.label);
        const int at = std::clamp(x - width / 2, 0, this->width() - width);
        if (at < labelsEnd + 8)
            continue;
        painter.setPen(kText);
        painter.drawText(at, frame.plot.bottom() + 6 + metrics.ascent(), tick.label);
        labelsEnd = at + width;
    }
    painter.setPen(QPen(kText, 1));
    painter.drawRect(frame.plot.adjusted(0, 0, -1, -1));
}

// A step line: each threshold from its time to the next one's.
void HistoryChart::DrawThreshold(QPainter &painter, const Frame &frame) const {
    const auto &steps = history_.Thresholds();
    const int left = frame.plot.left(), right = frame.plot.right() + 1;
    int previousY = -1;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int64_t until = i + 1 < steps.size() ? steps[i + 1].t : frame.to;
        if (until < frame.from || steps[i].t > frame.to)
            continue;
        const int x0 = std::clamp(int(std::floor(frame.X(steps[i].t))), left, right);
        const int x1 = std::clamp(int(std::ceil(frame.X(until))), left, right);
        const int y = int(std::floor(frame.Y(steps[i].threshold)));
        painter.fillRect(x0, y - 1, std::max(1, x1 - x0), 3, kThreshold);
        if (previousY >= 0)
            painter.fillRect(x0 - 1, std::min(y, previousY) - 1, 3, std::abs(y - previousY) + 3,
                             kThreshold);
        previousY = y;
    }
}

// The threshold now, above the line's right end, readable over the levels.
void HistoryChart::DrawThresholdLabel(QPainter &painter, const Frame &frame) const {
    const auto now = ThresholdAt(history_.Thresholds(), frame.to);
    if (!now)
        return;
    const QString text = Tx("Threshold %1 dB(A)").arg(*now);
    const QFontMetrics metrics(painter.font());
    const int y = int(std::floor(frame.Y(*now)));
    QRect box(0, 0, metrics.horizontalAdvance(text) + 8, metrics.height() + 2);
    box.moveBottomRight(QPoint(frame.plot.right() - 4, y - 4));
    painter.fillRect(box, QColor(255, 255, 255, 210));
    painter.setPen(kThreshold);
    painter.drawText(box, Qt::AlignCenter, text);
}

// One pixel column per bucket: a bar from its quietest to its loudest
// answer, joined to the previous column unless a gap lies between. Two
// pixels thick from 1-pixel lines and rectangles: the raster engine's fast
// path, where wide or smooth pens cost a hundred times more per redraw.
void HistoryChart::DrawLevels(QPainter &painter, const Frame &frame,
                              const std::vector<LevelBucket> &envelope) const {
    painter.save();
    painter.setClipRect(frame.plot);
    painter.setPen(QPen(kLevel, 1));
    std::vector<QLine> joins;
    joins.reserve(2 * envelope.size());
    std::optional<QPoint> previous;
    for (size_t i = 0; i < envelope.size(); ++i) {
        const LevelBucket &bucket = envelope[i];
        if (!bucket.answered)
            continue;
        const int x = frame.plot.left() + int(i);
        const int top = int(std::floor(frame.Y(bucket.max)));
        const int bottom = int(std::floor(frame.Y(bucket.min)));
        painter.fillRect(x, top - 1, 2, bottom - top + 2, kLevel);
        const QPoint first(x, int(std::floor(frame.Y(bucket.first))));
        const bool touching =
            previous && previous->x() == x && previous->y() >= top - 1 && previous->y() <= bottom;
        if (bucket.joined && previous && !touching) {
            joins.emplace_back(*previous, first);
            joins.emplace_back(*previous - QPoint(0, 1), first - QPoint(0, 1));
        }
        previous = QPoint(x + 1, int(std::floor(frame.Y(bucket.last))));
    }
    painter.drawLines(joins.data(), int(joins.size()));
    painter.restore();
}

// Each recording's number over its span; numbers that would run into each
// other (recordings close together in a long view) become one "first–last".
void HistoryChart::DrawRecordingNumbers(QPainter &painter, const Frame &frame) const {
    struct Group {
        QString first, last;
        double from, to; // the spans' middles
    };
    painter.setFont(Sized(font(), 11, true));
    const QFontMetrics metrics(painter.font());
    auto text = [](const Group &g) { return g.first == g.last ? g.first : g.first + "–" + g.last; };
    std::vector<Group> groups;
    for (const RecordingSpan &span : history_.Recordings()) {
        const int64_t end = span.open ? frame.to : span.end;
        if (end < frame.from || span.start > frame.to)
            continue;
        const double x0 = std::max(frame.X(span.start), double(frame.plot.left()));
        const double x1 = std::min(frame.X(end), double(frame.plot.right()));
        const double middle = (x0 + x1) / 2;
        const QString number =
            span.number ? QString::number(span.number) : QString::fromStdString(span.file);
        if (!groups.empty()) {
            Group &last = groups.back();
            const double lastRight =
                (last.from + last.to) / 2 + metrics.horizontalAdvance(text(last)) / 2.0;
            if (middle - metrics.horizontalAdvance(number) / 2.0 < lastRight + 6) {
                last.last = number;
                last.to = middle;
                continue;
            }
        }
        groups.push_back({number, number, middle, middle});
    }
    painter.setPen(kText);
    for (const Group &group : groups) {
        const QString label = text(group);
        const int width = metrics.horizontalAdvance(label);
        const int x =
            std::clamp(int((group.from + group.to) / 2) - width / 2, 0, this->width() - width);
        painter.drawText(x, frame.plot.top() - 4, label);
    }
}

HistoryWindow::HistoryWindow(const LevelHistory &history, QWidget *parent)
    : QWidget(parent, Qt::Window), history_(history) {
    setObjectName("History");
    setWindowTitle(Tx("History"));
    // Closing the main window ends the program even while this one is open,
    // whoever its parent.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *rangeRow = new QHBoxLayout;
    ranges_ = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        auto *button = new QPushButton(Tx(kRangeNames[i]), this);
        button->setCheckable(true);
        button->setFont(Sized(font(), 11, false));
        ranges_->addButton(button, i);
        rangeRow->addWidget(button);
    }
    ranges_->button(0)->setChecked(true);
    rangeRow->addStretch();

    auto *laeqRow = new QGridLayout;
    for (int i = 0; i < 3; ++i) {
        auto *caption = new QLabel(Tx(kLaeqCaptions[i]), this);
        caption->setFont(Sized(font(), 11, false));
        laeq_[i] = new QLabel(this);
        laeq_[i]->setObjectName(QString("Laeq%1").arg(i));
        laeq_[i]->setFont(Sized(font(), 30, true));
        laeq_[i]->setMinimumWidth(QFontMetrics(laeq_[i]->font()).horizontalAdvance("188.8 dB(A)"));
        laeqRow->addWidget(caption, 0, i);
        laeqRow->addWidget(laeq_[i], 1, i);
    }

    chart_ = new HistoryChart(history_, this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(rangeRow);
    layout->addLayout(laeqRow);
    layout->addWidget(chart_, 1);
    connect(ranges_, &QButtonGroup::idClicked, this,
            [this](int id) { chart_->SetRange(static_cast<HistoryRange>(id)); });
    resize(900, 560);
    ShowLaeq();
}

QString HistoryWindow::LaeqText(LaeqWindow window) const {
    const auto laeq = history_.Laeq(window);
    return laeq ? QString::number(*laeq, 'f', 1) : QString::fromUtf8("–");
}

void HistoryWindow::ShowLaeq() {
    for (int i = 0; i < 3; ++i) {
        const auto window = static_cast<LaeqWindow>(i);
        const QString text = LaeqText(window);
        laeq_[i]->setText(history_.Laeq(window) ? text + " dB(A)" : text);
    }
}

void HistoryWindow::Follow() {
    if (!isVisible())
        return;
    ShowLaeq();
    chart_->update();
}

void HistoryWindow::showEvent(QShowEvent *event) {
    ShowLaeq();
    QWidget::showEvent(event);
}
