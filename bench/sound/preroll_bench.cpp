// Monitoring with the pre-roll buffer filling (no recording), optionally
// with the microphone meter polled twice a second on the same stream, and
// at the same time parecord in the same format with the stream's 20 ms
// fragments; prints CPU seconds of each and this process's memory over time.
//   preroll_bench [--seconds N] [--pre-roll S] [--meter]   (run in a scratch directory)
#include "input_source.h"
#include "microphone_meter.h"
#include "recorder.h"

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
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long StatusKb(const std::string &pid, const char *key) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key))
            return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

double CpuSeconds(const rusage &usage) {
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t StartParecord() {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("parecord", "parecord", "--format=s16le", "--rate=48000", "--channels=1",
               "--file-format=wav", "--latency-msec=20", "anchor.wav", nullptr);
        _exit(127);
    }
    return pid;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 180;
    double preRoll = 30;
    bool withMeter = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--pre-roll") == 0 && i + 1 < argc)
            preRoll = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--meter") == 0)
            withMeter = true;
    }

    const long startRss = StatusKb("self", "VmRSS:");
    const pid_t parecord = StartParecord();
    RecorderSetPreRoll(preRoll);
    meters::InputSource input;
    meters::MicrophoneMeter meter(input, 100);
    if (withMeter && !meter.Open("")) {
        std::fprintf(stderr, "the input cannot be opened: %s\n", input.Error().c_str());
        return 1;
    }
    std::vector<long> rss; // every 30 s
    int answered = 0;
    auto next = SteadyClock::now();
    for (int i = 1; i <= seconds * 2; ++i) {
        next += 500ms;
        std::this_thread::sleep_until(next);
        if (withMeter && meter.Poll().level)
            ++answered;
        if (i % 60 == 0 || i == 2)
            rss.push_back(StatusKb("self", "VmRSS:"));
    }
    meter.Close();
    RecorderSetPreRoll(0);
    rusage own{};
    getrusage(RUSAGE_SELF, &own);
    kill(parecord, SIGINT);
    rusage anchor{};
    int status = 0;
    wait4(parecord, &status, 0, &anchor);

    const double ownCpu = CpuSeconds(own), anchorCpu = CpuSeconds(anchor);
    std::printf("%d s of s16le 48000 Hz mono from the default input, pre-roll %.1f s%s\n", seconds,
                preRoll, withMeter ? ", microphone meter" : "");
    std::printf("monitoring: cpu %6.3f s   parecord --latency-msec=20: cpu %6.3f s   ratio %.2f\n",
                ownCpu, anchorCpu, anchorCpu > 0 ? ownCpu / anchorCpu : 0);
    if (withMeter)
        std::printf("meter polls answered: %d of %d\n", answered, seconds * 2);
    std::printf("rss at start %.1f MB; after 1 s then every 30 s:", startRss / 1024.0);
    for (long kb : rss)
        std::printf(" %.2f", kb / 1024.0);
    std::printf(" MB\n");
    return 0;
}
