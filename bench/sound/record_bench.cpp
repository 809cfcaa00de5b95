// Records for a while through mciSendStringA and, at the same time, with
// parecord in the same format; prints CPU seconds and memory of both.
//   record_bench [--seconds N] [--speech keep|flag]
//   (default 60 s, flag: the speech check on, as the program has it by
//   default; run in a scratch directory)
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

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto earlySample = 10s; // RSS is compared between here and the end

struct Memory {
    long rssKb = 0;
    long peakKb = 0;
};

Memory memoryOf(const std::string &pid) {
    std::ifstream status("/proc/" + pid + "/status");
    Memory memory;
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            memory.rssKb = std::atol(line.c_str() + 6);
        else if (line.starts_with("VmHWM:"))
            memory.peakKb = std::atol(line.c_str() + 6);
    }
    return memory;
}

double cpuSeconds(const rusage &usage) {
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t startParecord() {
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("parecord", "parecord", "--format=s16le", "--rate=48000", "--channels=1",
               "--file-format=wav", "parecord.wav", nullptr);
        _exit(127);
    }
    return pid;
}

bool send(const char *command) {
    char reply[128];
    const uint32_t code = mciSendStringA(command, reply, sizeof reply, 0);
    if (code != 0)
        std::fprintf(stderr, "%s: %u %s\n", command, code, reply);
    return code == 0;
}

double wavSeconds(const char *file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    const auto bytes = static_cast<double>(in.tellg());
    return bytes > 44 ? (bytes - 44) / (2 * 48000.0) : 0;
}

void report(const char *who, double cpu, const Memory &early, const Memory &late, double seconds) {
    std::printf("%-9s cpu %6.3f s   peak rss %6.1f MB   rss@%llds %6.1f MB   rss@end %6.1f MB   "
                "file ~%.2f s\n",
                who, cpu, late.peakKb / 1024.0, static_cast<long long>(earlySample.count()),
                early.rssKb / 1024.0, late.rssKb / 1024.0, seconds);
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 60;
    int speech = 1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--speech") == 0)
            speech = std::strcmp(argv[i + 1], "keep") == 0 ? 0 : 1;
    }
    RecorderSetSpeechCheck(speech);
    const auto duration = std::chrono::seconds(seconds);
    const auto early = std::min<std::chrono::seconds>(earlySample, duration);

    const pid_t parecord = startParecord();
    const std::string parecordPid = std::to_string(parecord);
    if (!send("open new type waveaudio alias capture"))
        return 1;
    const auto recordSent = Clock::now();
    if (!send("record capture"))
        return 1;
    const auto started = Clock::now();
    std::this_thread::sleep_until(started + early);
    const Memory ownEarly = memoryOf("self");
    const Memory parecordEarly = memoryOf(parecordPid);
    std::this_thread::sleep_until(started + duration);
    const Memory ownLate = memoryOf("self");
    const Memory parecordLate = memoryOf(parecordPid);

    kill(parecord, SIGINT); // SIGINT, so it writes the WAV header's sizes
    const auto stopSent = Clock::now();
    if (!send("stop capture"))
        return 1;
    const auto stopped = Clock::now();
    if (!send("save capture bench.wav") || !send("close capture"))
        return 1;
    rusage own{}, child{};
    getrusage(RUSAGE_SELF, &own);
    int status = 0;
    wait4(parecord, &status, 0, &child);

    std::printf("recording %d s, s16le 48000 Hz mono WAV, speech check %s\n", seconds,
                speech ? "on" : "off");
    report("recorder", cpuSeconds(own), ownEarly, ownLate, wavSeconds("bench.wav"));
    report("parecord", cpuSeconds(child), parecordEarly, parecordLate, wavSeconds("parecord.wav"));
    const double cpuRatio = cpuSeconds(child) > 0 ? cpuSeconds(own) / cpuSeconds(child) : 0;
    std::printf("ratio recorder/parecord: cpu %.2f   peak rss %.2f\n", cpuRatio,
                parecordLate.peakKb ? double(ownLate.peakKb) / parecordLate.peakKb : 0);
    std::printf("recorder rss growth %ds -> %ds: %+.1f MB\n", static_cast<int>(early.count()),
                seconds, (ownLate.rssKb - ownEarly.rssKb) / 1024.0);
    // Between the two commands: from "record" returning to "stop" being
    // sent at the least, from "record" sent to "stop" returning at the most.
    const double shortest = std::chrono::duration<double>(stopSent - started).count();
    const double longest = std::chrono::duration<double>(stopped - recordSent).count();
    std::printf("capture completeness: %.3f s recorded, %.3f .. %.3f s between record and stop"
                " (%.2f %%)\n",
                wavSeconds("bench.wav"), shortest, longest,
                100.0 * wavSeconds("bench.wav") / shortest);
    return 0;
}
