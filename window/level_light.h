// The live view for venues, "Pegelampel": the current clock half-hour's LAeq
// so far against the venue's limit (99 dB(A) over 30 minutes), a traffic
// light, and how many minutes may pass at the current level before the
// half-hour's sound energy exceeds the limit whatever follows. It draws from
// a LevelHistory only; while it is hidden it does nothing at all.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>

#include "level_history.h"

class QLabel;

// What the window shows, from plain values.
struct LevelLight {
    enum class Colour { Green, Amber, Red };

    int64_t from = 0, to = 0;          // the clock half-hour, ms
    std::optional<double> laeq;        // so far, with the correction
    std::optional<double> current;     // the last minute's LAeq, with the correction
    std::optional<double> minutesLeft; // at the current level; none: not within the half-hour
    bool spent = false;                // the half-hour's energy already exceeds the limit's
    Colour colour = Colour::Green;

    static constexpr double kLimit = 99;     // LAeq,30min, dB(A)
    static constexpr double kAmberBelow = 2; // amber from this far below the limit
    static constexpr int64_t kHalfHourMs = 1'800'000;

    // The light at `now` from the readings (in time order), each lasting
    // tickMs, with `correction` dB added to each level.
    static LevelLight At(const std::deque<KeptReading> &readings, int64_t now, double correction,
                         int64_t tickMs = 500);
    // "noch 12 Minuten bei 101 dB", "Grenze überschritten", ...
    QString Forecast() const;
};

// The start of the local clock half-hour holding t.
int64_t HalfHourStart(int64_t t);

class LevelLightWindow : public QWidget {
  public:
    static inline const QColor kGreen{0x1e, 0x9e, 0x3a};
    static inline const QColor kAmber{0xf0, 0xa0, 0x00};
    static inline const QColor kRed{0xd0, 0x18, 0x18};
    static inline const QColor kOff{0x40, 0x40, 0x40};

    explicit LevelLightWindow(const LevelHistory &history, double correction = 0,
                              QWidget *parent = nullptr);

    // A new reading is in the history: show it if shown, else nothing.
    void Follow();

    const LevelLight &Light() const { return light_; }
    // Where the lamp of a colour is drawn, in this window's coordinates.
    QPoint LampCentre(LevelLight::Colour colour) const;

  protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void Update();

    const LevelHistory &history_;
    double correction_ = 0;
    LevelLight light_;
    QLabel *laeq_ = nullptr;
    QLabel *limit_ = nullptr;
    QLabel *forecast_ = nullptr;
};
