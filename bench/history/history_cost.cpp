// What the history costs the program: appending one reading (every tick,
// window open or closed) against appending to a bare deque, and redrawing the
// plot (every tick while the window is open) against filling its image.
//   history_cost [N]   (default 200000 appends, N / 1000 redraws per range)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPushButton>

#include "history.h"
#include "level_history.h"
#include "serial_meter.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int64_t kT0 = 1'767'000'000'000;
constexpr int64_t kTick = 500;

struct Stats {
    double median, p99;
};

// Times `once` in batches of `batch` calls; per call, in µs.
Stats Measure(int batches, int batch, const std::function<void()> &once) {
    std::vector<double> us;
    for (int b = 0; b < batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            once();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                     batch);
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void Row(const char *what, Stats s) {
    std::printf("%-52s %10.3f %10.3f\n", what, s.median, s.p99);
}

// Resident memory in KiB.
long RssKib() {
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (status && std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld", &kib) == 1)
            break;
    if (status)
        std::fclose(status);
    return kib;
}

int16_t RandomRaw(std::mt19937 &random) {
    // Mostly 45-70 dB(A), now and then no answer.
    const int raw = std::uniform_int_distribution<int>(140, 190)(random);
    return random() % 50 == 0 ? int16_t(-1) : int16_t(raw);
}
} // namespace

int main(int argc, char *argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(10'000, std::atoi(argv[1])) : 200'000;
    std::mt19937 random(1);

    // A full day first, so every append also evicts.
    const long rssBefore = RssKib();
    LevelHistory history;
    int64_t t = kT0;
    for (int i = 0; i < 172'800; ++i, t += kTick) {
        const int16_t raw = RandomRaw(random);
        history.ReadingTaken(t, SerialMeter::ReadingOf(raw));
    }
    std::printf("a full day kept: %zu readings, RSS +%.1f MiB\n", history.Readings().size(),
                (RssKib() - rssBefore) / 1024.0);
    std::deque<KeptReading> bare(history.Readings());
    std::printf("%-52s %10s %10s\n", "per call, full day kept", "median µs", "p99 µs");
    int64_t tb = t;
    Row("bare deque: push_back + pop_front", Measure(100, n / 100, [&] {
            const int16_t raw = RandomRaw(random);
            bare.push_back({tb += kTick, float((raw - 50) / 2.0), raw});
            bare.pop_front();
        }));
    Row("LevelHistory::ReadingTaken (3 running LAeq)", Measure(100, n / 100, [&] {
            const int16_t raw = RandomRaw(random);
            history.ReadingTaken(t, SerialMeter::ReadingOf(raw));
            t += kTick;
        }));
    std::printf("readings kept: %zu, LAeq 60 min %.1f dB(A)\n", history.Readings().size(),
                *history.Laeq(LaeqWindow::SixtyMinutes));

    HistoryWindow window(history);
    window.resize(900, 560);
    window.show();
    app.processEvents();
    HistoryChart *chart = window.Chart();
    QImage image(chart->size(), QImage::Format_RGB32);
    const int redraws = std::max(20, n / 1000);
    Row("fill the plot's image (anchor)",
        Measure(redraws, 1, [&] { image.fill(HistoryChart::kBackground); }));
    const char *names[] = {"redraw plot, 10 Minuten", "redraw plot, 1 Stunde",
                           "redraw plot, 1 Tag (172 800 readings)"};
    for (int range = 0; range < 3; ++range) {
        chart->SetRange(static_cast<HistoryRange>(range));
        Row(names[range], Measure(redraws, 1, [&] { chart->render(&image); }));
    }
    std::printf("plot %dx%d px\n", chart->width(), chart->height());
    return 0;
}
