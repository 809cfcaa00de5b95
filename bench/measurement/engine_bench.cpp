// The measurement engine's CPU.
//   engine_bench --offline [--seconds N]   N seconds (default 600) of noise
//       and tones through the engine and, over the same samples, through the
//       microphone meter's A-weighted level meter (the anchor); CPU per
//       second of audio of each.
//   engine_bench --live [--no-engine] [--seconds N]   captures the default
//       input on the shared capture stream as the microphone meter does (the
//       level meter polled twice a second) and, unless --no-engine, feeds the
//       engine and takes its seconds twice a second too; runs until SIGINT or
//       SIGTERM (or N seconds), then prints what it measured. engine_cpu.sh
//       runs it beside parecord.
//   engine_bench --weightings   the A and C filters' response against the
//       analog curves of IEC 61672-1 at the one-third octaves 10 Hz .. 20 kHz.
#include "engine.h"
#include "filters.h"
#include "input_source.h"
#include "level_meter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 960; // 20 ms, the capture stream's fragment

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Ten seconds of pink-ish noise with a tone and clicks, repeated: every band busy.
std::vector<int16_t> TestAudio() {
    std::vector<int16_t> audio(10 * kRate);
    std::mt19937 random(1);
    std::normal_distribution<double> white(0, 1);
    double b0 = 0, b1 = 0, b2 = 0;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double w = white(random);
        b0 = 0.99765 * b0 + w * 0.0990460; // a three-pole pink approximation
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        double x = 1500 * (b0 + b1 + b2 + w * 0.1848);
        x += 3000 * std::sin(2 * M_PI * 440 * double(i) / kRate);
        if (i % kRate < 48)
            x += 20000;
        audio[i] = int16_t(std::clamp(x, -32768.0, 32767.0));
    }
    return audio;
}

int Weightings() {
    const auto c = measurement::DesignC(kRate);
    const auto toA = measurement::DesignCToA(kRate);
    std::printf("| Hz | A analog dB | A filter | error | C analog dB | C filter | error |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    double worstA = 0, worstC = 0;
    for (int x = -20; x <= 13; ++x) {
        const double f = 1000 * std::pow(10, x / 10.0);
        const double cDb = 20 * std::log10(c.Gain(f, kRate));
        const double aDb = cDb + 20 * std::log10(toA.Gain(f, kRate));
        const double aRef = measurement::AnalogADb(f), cRef = measurement::AnalogCDb(f);
        worstA = std::max(worstA, std::abs(aDb - aRef));
        worstC = std::max(worstC, std::abs(cDb - cRef));
        std::printf("| %.1f | %.2f | %.2f | %+.3f | %.2f | %.2f | %+.3f |\n", f, aRef, aDb,
                    aDb - aRef, cRef, cDb, cDb - cRef);
    }
    std::printf("largest error 10 Hz .. 20 kHz: A %.3f dB, C %.3f dB\n", worstA, worstC);
    return 0;
}

int Offline(int seconds) {
    const std::vector<int16_t> audio = TestAudio();
    measurement::Engine engine(kRate, 100);
    meters::LevelMeter anchor(kRate);
    double engineCpu = 0, anchorCpu = 0;
    std::size_t produced = 0;
    for (int round = 0; round < 2; ++round) { // alternate, so both see the same machine
        for (int s = 0; s < seconds / 2; ++s) {
            const int16_t *second = audio.data() + (s % 10) * kRate;
            double t = ThreadCpuSeconds();
            for (int at = 0; at < kRate; at += kBlock)
                engine.Feed(second + at, kBlock, int64_t(s) * 1000 + at / 48);
            produced += engine.TakeSeconds().size();
            engineCpu += ThreadCpuSeconds() - t;
            t = ThreadCpuSeconds();
            for (int at = 0; at < kRate; at += kBlock)
                anchor.Take(second + at, kBlock, at);
            anchor.TakeTick();
            anchorCpu += ThreadCpuSeconds() - t;
        }
    }
    const int total = 2 * (seconds / 2);
    std::printf("%d s of 48 kHz mono audio (noise, a tone, a click a second), 20 ms blocks\n",
                total);
    std::printf("%-44s %9.3f ms CPU a second of audio (%.3f %% of a core), %zu seconds out\n",
                "engine (A C Z, F S, peaks, 30 bands)", engineCpu * 1000 / total,
                engineCpu * 100 / total, produced);
    std::printf("%-44s %9.3f ms CPU a second of audio (%.3f %% of a core)\n",
                "anchor: level meter (A-weighted sum only)", anchorCpu * 1000 / total,
                anchorCpu * 100 / total);
    std::printf("ratio engine / level meter: %.1f\n", anchorCpu > 0 ? engineCpu / anchorCpu : 0);
    return 0;
}

std::atomic<bool> stopping{false};
void OnSignal(int) {
    stopping = true;
}

// What the microphone meter takes from the stream, and the engine beside it.
class Sink : public meters::SampleSink {
  public:
    explicit Sink(bool withEngine) : withEngine_(withEngine) {
        using namespace std::chrono;
        const auto wall = duration_cast<microseconds>(system_clock::now().time_since_epoch());
        const auto mono = duration_cast<microseconds>(steady_clock::now().time_since_epoch());
        wallMinusMonotonicUs_ = (wall - mono).count();
    }
    // As the meter does: with the engine, the tick's level is its A-weighting.
    void Take(const int16_t *samples, std::size_t count, int64_t captureTimeUs) override {
        if (!withEngine_) {
            levels.Take(samples, count, captureTimeUs);
            return;
        }
        const double weighted =
            engine.Feed(samples, count, (captureTimeUs + wallMinusMonotonicUs_) / 1000);
        levels.TakeWeighted(weighted, count, captureTimeUs);
    }
    meters::LevelMeter levels{kRate};
    measurement::Engine engine{kRate, 114};

  private:
    bool withEngine_;
    int64_t wallMinusMonotonicUs_ = 0;
};

int Live(int seconds, bool withEngine) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    meters::InputSource input;
    Sink sink(withEngine);
    if (!input.Open(sink)) {
        std::fprintf(stderr, "the input cannot be opened: %s\n", input.Error().c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    int polls = 0, answered = 0;
    std::size_t secondsOut = 0;
    double lastLaeq = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < seconds * 2 && !stopping; ++i) {
        next += std::chrono::milliseconds(500);
        std::this_thread::sleep_until(next);
        ++polls;
        if (sink.levels.TakeTick().HasInput())
            ++answered;
        for (const SecondFigures &s : sink.engine.TakeSeconds()) {
            ++secondsOut;
            lastLaeq = s.laeq;
        }
    }
    input.Close();
    std::printf("%s: %d polls, %d answered, %zu seconds measured (last LAeq %.1f dB), "
                "process CPU %.3f s\n",
                withEngine ? "meter and engine" : "meter alone", polls, answered, secondsOut,
                lastLaeq, ProcessCpuSeconds());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool live = false, withEngine = true, weightings = false;
    int seconds = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--live") == 0)
            live = true;
        else if (std::strcmp(argv[i], "--offline") == 0)
            live = false;
        else if (std::strcmp(argv[i], "--weightings") == 0)
            weightings = true;
        else if (std::strcmp(argv[i], "--no-engine") == 0)
            withEngine = false;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
    }
    if (weightings)
        return Weightings();
    if (live)
        return Live(seconds > 0 ? seconds : 24 * 3600, withEngine);
    return Offline(seconds > 0 ? seconds : 600);
}
