// The speech detector on WAV files (16-bit mono 48 kHz): each file's
// verdict, its share of speech and the time it took; with -v every second's
// features as well.
//   speech_probe [-v] FILE...
#include "speech_detector.h"

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    bool verbose = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-v") == 0) {
        verbose = true;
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
