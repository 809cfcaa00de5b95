// The speech detector on WAV files (16-bit mono 48 kHz): each file's
// verdict, its share of speech and the time it took; with -v every second's
// features as well. With --paced each file is fed at the pace it was
// recorded at, once in the capture stream's 10 ms pieces and once in the
// quarter seconds the recorder hands over, sleeping between them as the
// capture thread does; the thread's CPU per second of audio of each.
//   speech_probe [-v] FILE...
//   speech_probe --paced FILE...
#include "speech_detector.h"

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// CPU ms per second of audio, fed in pieces of `piece` frames at their pace.
double paced(const std::vector<int16_t> &samples, std::size_t piece) {
    speech::Detector detector;
    double spent = 0;
    auto next = std::chrono::steady_clock::now();
    const auto step = std::chrono::microseconds(piece * 1000000 / speech::inputRate);
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const double before = threadCpuSeconds();
        detector.feed(samples.data() + at, std::min(piece, samples.size() - at));
        spent += threadCpuSeconds() - before;
        next += step;
        std::this_thread::sleep_until(next);
    }
    return 1000 * spent / (double(samples.size()) / speech::inputRate);
}

} // namespace

int main(int argc, char **argv) {
    bool verbose = false, pace = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        verbose = true;
        first = 2;
    } else if (argc > 1 && std::strcmp(argv[1], "--paced") == 0) {
        pace = true;
        first = 2;
    }
    int failed = 0;
    for (int a = first; a < argc; ++a) {
        SF_INFO info{};
        SNDFILE *file = sf_open(argv[a], SFM_READ, &info);
        if (!file || info.channels != 1 || info.samplerate != speech::inputRate) {
            std::fprintf(stderr, "%s: not a mono 48 kHz sound file\n", argv[a]);
            if (file)
                sf_close(file);
            ++failed;
            continue;
        }
        std::vector<int16_t> samples(info.frames);
        sf_read_short(file, samples.data(), info.frames);
        sf_close(file);
        if (pace) {
            const double pieces = paced(samples, speech::inputRate / 100);
            const double quarters = paced(samples, speech::inputRate / 4);
            std::printf("%-28s paced: %.2f ms per audio second in 10 ms pieces, %.2f in quarter "
                        "seconds\n",
                        argv[a], pieces, quarters);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        speech::Detector detector;
        // In blocks as the capture stream hands them over.
        for (std::size_t at = 0; at < samples.size(); at += 960)
            detector.feed(samples.data() + at, std::min<std::size_t>(960, samples.size() - at));
        const auto verdict = detector.verdict();
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-28s %-6s share %.2f  %d/%d s  %.1f ms per audio second\n", argv[a],
                    verdict.speech ? "speech" : "-", verdict.share, verdict.speechSeconds,
                    verdict.seconds, 1000 * took / (double(samples.size()) / speech::inputRate));
        if (verbose)
            for (const auto &s : detector.seconds())
                std::printf("    vad %.2f voiced %.2f moving %.2f syllabic %.2f depth %4.1f flux "
                            "%4.1f runs %3.1f %s\n",
                            s.vad, s.voiced, s.moving, s.syllabic, s.depth, s.flux, s.runs,
                            s.speech ? "S" : "");
    }
    return failed ? 1 : 0;
}
