// Drives both exporters through the journal as the core does: a reading on
// every tick, recordings started and ended, all on one thread. Commands on
// standard input (one per line) take effect at the next tick:
//   level DB | silent | answer | start FILE | end | threshold N | store-error | quit
// Each command is confirmed with "done COMMAND" once its calls have returned.
// At the end it prints "calls N max_us M slowest NAME ticks T recordings R":
// how long the longest journal call held the tick.
#include "exporter_settings.h"
#include "serial_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

struct Options {
    std::string config;
    int tickMs = 100;
    double seconds = 0;    // 0: until "quit" or the end of standard input
    int recordEvery = 0;   // ticks between automatic recordings; 0: none
    int recordLength = 10; // ticks
    std::string filePrefix = "Laerm-";
};

Options Parse(int argc, char **argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--config")
            options.config = value;
        else if (name == "--tick-ms")
            options.tickMs = std::atoi(value.c_str());
        else if (name == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (name == "--record-every")
            options.recordEvery = std::atoi(value.c_str());
        else if (name == "--record-length")
            options.recordLength = std::atoi(value.c_str());
        else if (name == "--file-prefix")
            options.filePrefix = value;
        else {
            std::cerr << "unknown option " << name << "\n";
            std::exit(2);
        }
    }
    return options;
}

class Commands {
  public:
    void Read() {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    bool Next(std::string &line) {
        std::lock_guard lock(mutex_);
        if (lines_.empty())
            return false;
        line = lines_.front();
        lines_.pop_front();
        return true;
    }
    bool Ended() {
        std::lock_guard lock(mutex_);
        return ended_ && lines_.empty();
    }

  private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

// The journal calls of a tick, timed one by one.
class Driver {
  public:
    explicit Driver(std::vector<Journal *> journals) : journals_(std::move(journals)) {}

    template <typename Call> void Time(const char *name, Call call) {
        for (Journal *journal : journals_) {
            const auto start = steady_clock::now();
            call(*journal);
            const auto took = duration_cast<microseconds>(steady_clock::now() - start).count();
            ++calls_;
            if (took > maxUs_) {
                maxUs_ = took;
                slowest_ = name;
            }
        }
    }

    void Tick(int64_t now) {
        const int16_t raw = silent_ ? -1 : int16_t(std::clamp(level_ * 2 + 50, 0.0, 255.0));
        const double level = (raw - 50) / 2.0;
        if (recording_ && raw >= 0) {
            energy_ += std::pow(10.0, level / 10.0);
            lmax_ = std::max(lmax_, level);
            ++readings_;
        }
        Time("ReadingTaken", [&](Journal &j) { j.ReadingTaken(now, SerialMeter::ReadingOf(raw)); });
    }

    void Start(int64_t now, const std::string &file) {
        recording_ = true;
        summary_ = RecordingSummary{};
        summary_.file = file;
        summary_.started = now;
        summary_.threshold = threshold_;
        energy_ = 0;
        lmax_ = -100;
        readings_ = 0;
        Time("RecordingStarted",
             [&](Journal &j) { j.RecordingStarted(now, file, Trigger::Automatic, threshold_); });
    }

    void End(int64_t now) {
        if (!recording_)
            return;
        recording_ = false;
        summary_.ended = now;
        summary_.lmax = lmax_;
        summary_.readings = readings_;
        summary_.laeq = readings_ ? 10 * std::log10(energy_ / readings_) : 0;
        summary_.saved = true;
        ++recordings_;
        Time("RecordingEnded", [&](Journal &j) { j.RecordingEnded(summary_); });
    }

    void Threshold(int64_t now, int threshold) {
        threshold_ = threshold;
        Time("ThresholdChanged", [&](Journal &j) { j.ThresholdChanged(now, threshold); });
    }

    bool Recording() const { return recording_; }
    void SetLevel(double level) { level_ = level; }
    void SetSilent(bool silent) { silent_ = silent; }

    std::string Figures(long ticks) const {
        std::ostringstream out;
        out << "calls " << calls_ << " max_us " << maxUs_ << " slowest " << slowest_ << " ticks "
            << ticks << " recordings " << recordings_;
        return out.str();
    }

  private:
    std::vector<Journal *> journals_;
    double level_ = 50;
    bool silent_ = false;
    int threshold_ = 70;
    bool recording_ = false;
    RecordingSummary summary_;
    double energy_ = 0, lmax_ = 0;
    int readings_ = 0;
    long calls_ = 0;
    long maxUs_ = 0;
    std::string slowest_ = "none";
    int recordings_ = 0;
};

int64_t NowMs() {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char **argv) {
    const Options options = Parse(argc, argv);
    auto settings = settings::Settings::Load(options.config, std::cerr);
    const auto mqttConfig = exporters::ReadMqttConfig(settings, std::cerr);
    const auto metricsConfig = exporters::ReadMetricsConfig(settings);
    settings.ReportUnknownKeys();

    exporters::MqttExporter mqtt(mqttConfig, std::cerr);
    exporters::MetricsExporter metrics(metricsConfig, std::cerr);
    // The session's levels, told first, as the program has them.
    LevelHistory levels{kLaeqWindowMs[2]};
    metrics.ReadLaeqFrom(levels);
    Driver driver({&levels, &mqtt, &metrics});
    std::cout << "ready mqtt " << (mqtt.Enabled() ? "on" : "off") << " metrics "
              << (metrics.Serving() ? "on" : "off") << std::endl;

    // Left to the end of the process: the reader may still be in getline.
    static auto &commands = *new Commands;
    std::thread reader([] { commands.Read(); });
    reader.detach();

    const auto tick = milliseconds(options.tickMs);
    const auto begin = steady_clock::now();
    auto next = begin;
    long ticks = 0;
    int files = 0;
    bool quit = false;
    while (!quit) {
        std::this_thread::sleep_until(next);
        next += tick;
        const int64_t now = NowMs();
        driver.Tick(now);
        ++ticks;
        std::string line;
        while (commands.Next(line)) {
            std::istringstream words(line);
            std::string command, argument;
            words >> command >> argument;
            if (command == "level")
                driver.SetLevel(std::atof(argument.c_str()));
            else if (command == "silent" || command == "answer")
                driver.SetSilent(command == "silent");
            else if (command == "start")
                driver.Start(now, argument);
            else if (command == "end")
                driver.End(now);
            else if (command == "threshold")
                driver.Threshold(now, std::atoi(argument.c_str()));
            else if (command == "store-error")
                metrics.StoreErrorOccurred();
            else if (command == "quit")
                quit = true;
            std::cout << "done " << line << std::endl;
        }
        if (options.recordEvery > 0) {
            const long phase = ticks % options.recordEvery;
            if (phase == 1 && !driver.Recording()) {
                driver.SetLevel(85);
                driver.Start(now, options.filePrefix + std::to_string(++files) + ".wav");
            } else if (phase == 1 + options.recordLength && driver.Recording()) {
                driver.SetLevel(50);
                driver.End(now);
            }
        }
        if (options.seconds > 0 && steady_clock::now() - begin >= duration<double>(options.seconds))
            quit = true;
        if (options.seconds <= 0 && commands.Ended())
            quit = true;
    }
    driver.End(NowMs());
    std::cout << driver.Figures(ticks) << std::endl;
    return 0;
}
