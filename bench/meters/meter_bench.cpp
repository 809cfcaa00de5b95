// Runs the microphone meter, polled twice a second, and at the same time
// parecord in the same format (once with its default fragments, once with
// the meter's 20 ms ones); prints CPU seconds and memory of each.
//   meter_bench [--seconds N]     (default 180; run in a scratch directory)
#include "input_source.h"
#include "microphone_meter.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long PeakRssKb(const std::string &pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::atol(line.c_str() + 6);
    return 0;
}

double CpuSeconds(const rusage &usage) {
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t StartParecord(const char *file, const char *latency) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (latency)
            execlp("parecord", "parecord", "--format=s16le", "--rate=48000", "--channels=1",
                   "--file-format=wav", latency, file, nullptr);
        else
            execlp("parecord", "parecord", "--format=s16le", "--rate=48000", "--channels=1",
                   "--file-format=wav", file, nullptr);
        _exit(127);
    }
    return pid;
}

struct Child {
    const char *name;
    pid_t pid;
    long peakKb = 0;
    double cpu = 0;
};

void Stop(Child &child) {
    child.peakKb = PeakRssKb(std::to_string(child.pid));
    kill(child.pid, SIGINT);
    rusage usage{};
    int status = 0;
    wait4(child.pid, &status, 0, &usage);
    child.cpu = CpuSeconds(usage);
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 180;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);

    Child plain{"parecord (default fragments)", StartParecord("plain.wav", nullptr)};
    Child short20{"parecord --latency-msec=20", StartParecord("short.wav", "--latency-msec=20")};
    meters::InputSource input;
    meters::MicrophoneMeter meter(input, 100); // the test sine (-6 dBFS) reads 94 dB
    if (!meter.Open("")) {
        std::fprintf(stderr, "the input cannot be opened: %s\n", input.Error().c_str());
        return 1;
    }
    int polls = 0, answered = 0;
    double lowest = 1e9, highest = -1e9;
    auto next = SteadyClock::now();
    for (int i = 0; i < seconds * 2; ++i) {
        next += 500ms;
        std::this_thread::sleep_until(next);
        const Reading reading = meter.Poll();
        ++polls;
        if (reading.level) {
            ++answered;
            lowest = std::min(lowest, *reading.level);
            highest = std::max(highest, *reading.level);
        }
    }
    meter.Close();
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    const long ownPeak = PeakRssKb("self");
    Stop(plain);
    Stop(short20);

    // From the process's start, as parecord's figure is.
    const double ownCpu = CpuSeconds(own);
    std::printf("%d s of s16le 48000 Hz mono from the default input\n", seconds);
    std::printf(
        "%-30s cpu %6.3f s   peak rss %6.1f MB   polls %d, answered %d, levels %.1f..%.1f dB\n",
        "microphone meter", ownCpu, ownPeak / 1024.0, polls, answered, lowest, highest);
    for (const Child *child : {&plain, &short20})
        std::printf("%-30s cpu %6.3f s   peak rss %6.1f MB\n", child->name, child->cpu,
                    child->peakKb / 1024.0);
    for (const Child *child : {&plain, &short20})
        std::printf("ratio meter / %s: cpu %.2f\n", child->name,
                    child->cpu > 0 ? ownCpu / child->cpu : 0);
    return 0;
}
