// The history window "Verlauf": the levels of the last 10 minutes, hour or
// day with the threshold and the recordings, and the running LAeq. It draws
// from a LevelHistory only; while it is hidden it does nothing at all.
#pragma once

#include <QWidget>

#include <vector>

#include "level_history.h"
#include "monitor.h"

class QButtonGroup;
class QLabel;

enum class HistoryRange { TenMinutes, OneHour, OneDay };

// The plot: level over time, drawn with QPainter.
class HistoryChart : public QWidget {
  public:
    static inline const QColor kBackground{0xff, 0xff, 0xff};
    static inline const QColor kGrid{0xdd, 0xdd, 0xdd};
    static inline const QColor kLevel{0x1f, 0x4e, 0x9c};
    static inline const QColor kThreshold{0xd0, 0x20, 0x20};
    static inline const QColor kRecording{0xff, 0xdc, 0xa8};
    static inline const QColor kPaused{0xff, 0xf0, 0xd8};
    static inline const QColor kText{0x30, 0x30, 0x30};

    // Where the plot lies and what it spans; paintEvent draws with this.
    struct Frame {
        QRect plot;
        int64_t from = 0, to = 0; // ms since the epoch; to is the right edge
        double low = 0, high = 0; // dB(A) at the bottom and top edge

        double X(int64_t t) const;
        double Y(double level) const;
        QPointF At(int64_t t, double level) const { return {X(t), Y(level)}; }
    };
    struct TimeTick {
        int64_t t;
        QString label; // local clock time
    };

    HistoryChart(const LevelHistory &history, QWidget *parent = nullptr);

    void SetRange(HistoryRange range);
    HistoryRange Range() const { return range_; }
    static int64_t RangeMs(HistoryRange range);

    // The frame for the readings as they are now and the chart's size.
    Frame CurrentFrame() const;
    std::vector<TimeTick> TimeTicks(const Frame &frame) const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    Frame FrameFor(const std::vector<LevelBucket> &envelope, int64_t from, int64_t to) const;
    int64_t RightEdge() const;
    QRect PlotArea() const;
    void DrawRecordings(QPainter &painter, const Frame &frame) const;
    void DrawGrid(QPainter &painter, const Frame &frame) const;
    void DrawThreshold(QPainter &painter, const Frame &frame) const;
    void DrawThresholdLabel(QPainter &painter, const Frame &frame) const;
    void DrawLevels(QPainter &painter, const Frame &frame,
                    const std::vector<LevelBucket> &envelope) const;
    void DrawRecordingNumbers(QPainter &painter, const Frame &frame) const;

    const LevelHistory &history_;
    HistoryRange range_ = HistoryRange::TenMinutes;
};

class HistoryWindow : public QWidget {
  public:
    explicit HistoryWindow(const LevelHistory &history, QWidget *parent = nullptr);

    // A new reading is in the history: redraw if shown, else nothing.
    void Follow();

    HistoryChart *Chart() const { return chart_; }
    // The LAeq as shown: "63.4" or "–".
    QString LaeqText(LaeqWindow window) const;

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    void ShowLaeq();

    const LevelHistory &history_;
    HistoryChart *chart_ = nullptr;
    QButtonGroup *ranges_ = nullptr;
    QLabel *laeq_[3] = {};
};
