#include "signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace signals {

double Amplitude(double dbfs) {
    return 32768 * std::pow(10, dbfs / 20);
}

Signal Tone(double frequency, double dbfs, int samples) {
    const double peak = Amplitude(dbfs);
    Signal s(samples);
    for (int i = 0; i < samples; ++i)
        s[i] = peak * std::sin(2 * std::numbers::pi * frequency * i / kRate);
    return s;
}

Signal FadedTone(double frequency, double dbfs, int samples, int fade) {
    Signal s = Tone(frequency, dbfs, samples);
    for (int i = 0; i < std::min(fade, samples); ++i)
        s[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * i / fade);
    return s;
}

Signal Silence(int samples) {
    return Signal(samples, 0.0);
}

Signal operator+(Signal a, const Signal &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<int16_t> Quantize(const Signal &signal) {
    std::vector<int16_t> out(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        out[i] = int16_t(std::clamp(std::lround(signal[i]), -32768L, 32767L));
    return out;
}

std::vector<SecondFigures> Measure(const Signal &signal, double calibration, int block,
                                   int64_t t0) {
    const std::vector<int16_t> samples = Quantize(signal);
    measurement::Engine engine(kRate, calibration);
    for (std::size_t at = 0; at < samples.size(); at += block)
        engine.Feed(samples.data() + at, std::min<std::size_t>(block, samples.size() - at),
                    t0 + int64_t(at) * 1000 / kRate);
    engine.Reset();
    return engine.TakeSeconds();
}

} // namespace signals
