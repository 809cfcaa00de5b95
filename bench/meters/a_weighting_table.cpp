// Prints the A-weighting filter's response against the analog curve at the
// one-third-octave frequencies, beside a plain bilinear design of the same
// poles, to show where the top section's correction matters.
#include "a_weighting.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The top double pole through the plain bilinear transform.
meters::Biquad BilinearLowPass(double poleHz, double rate) {
    const double w = 2 * M_PI * poleHz;
    const double k = 2 * rate;
    const double a0 = (k + w) * (k + w);
    meters::Biquad s;
    s.b0 = w * w / a0;
    s.b1 = 2 * w * w / a0;
    s.b2 = w * w / a0;
    s.a1 = -2 * (k + w) * (k - w) / a0;
    s.a2 = (k - w) * (k - w) / a0;
    return s;
}

} // namespace

int main(int argc, char **argv) {
    const double rate = argc > 1 ? std::atof(argv[1]) : 48000;
    const meters::AWeighting filter(rate);
    const auto &sections = filter.Sections();
    const meters::Biquad plainTop = BilinearLowPass(12194.217, rate);
    auto plainDb = [&](double f) {
        const double g = sections[0].Gain(f, rate) * sections[1].Gain(f, rate) *
                         plainTop.Gain(f, rate) /
                         (sections[0].Gain(1000, rate) * sections[1].Gain(1000, rate) *
                          plainTop.Gain(1000, rate));
        return 20 * std::log10(g);
    };
    std::printf("| Hz | analog dB | this filter dB | error | plain bilinear dB | error |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int n = -20; n <= 13; ++n) {
        const double f = 1000 * std::pow(10, n / 10.0);
        if (f > rate / 2)
            break;
        const double analog = meters::AnalogAWeightingDb(f);
        const double ours = filter.ResponseDb(f);
        const double plain = plainDb(f);
        std::printf("| %.0f | %.2f | %.2f | %+.3f | %.2f | %+.3f |\n", f, analog, ours,
                    ours - analog, plain, plain - analog);
    }
    return 0;
}
