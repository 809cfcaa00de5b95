#include "a_weighting.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace meters {
namespace {

constexpr double kPole1 = 20.598997; // Hz, twice
constexpr double kPole2 = 107.65265; // Hz
constexpr double kPole3 = 737.86223; // Hz
constexpr double kPole4 = 12194.217; // Hz, twice

double Angular(double hz) {
    return 2 * std::numbers::pi * hz;
}

// s^2 / ((s + wa)(s + wb)) through the bilinear transform. The poles lie
// far below the sample rate, where the transform's warping is negligible.
Biquad HighPass(double wa, double wb, double rate) {
    const double k = 2 * rate;
    const double a0 = (k + wa) * (k + wb);
    Biquad s;
    s.b0 = k * k / a0;
    s.b1 = -2 * k * k / a0;
    s.b2 = k * k / a0;
    s.a1 = -((k + wa) * (k - wb) + (k - wa) * (k + wb)) / a0;
    s.a2 = (k - wa) * (k - wb) / a0;
    return s;
}

// 1 / (1 + s/w0)^2, the double pole near the top of the band. The bilinear
// transform would squeeze it towards half the sample rate (-1.4 dB at
// 10 kHz at 48 kHz); instead the poles are placed where the analog ones
// map (z = e^(-w0 T)) and the zeros are chosen so that the magnitude
// matches the analog one at 0 Hz and at the pole frequency, which keeps
// it within hundredths of a dB up to 10 kHz.
Biquad MatchedLowPass(double w0Hz, double rate) {
    const double w = Angular(w0Hz) / rate; // radians per sample
    const double q = 0.5;                  // a double real pole
    const double p = std::exp(-w);
    Biquad s;
    s.a1 = -2 * p;
    s.a2 = p * p;
    // |H|^2 = (B0 f0 + B1 f1 + B2 f2) / (A0 f0 + A1 f1 + A2 f2) with
    // f1 = sin^2(w/2), f0 = 1 - f1, f2 = 4 f0 f1.
    const double a0sq = std::pow(1 + s.a1 + s.a2, 2);
    const double a1sq = std::pow(1 - s.a1 + s.a2, 2);
    const double a2sq = -4 * s.a2;
    const double f1 = std::pow(std::sin(w / 2), 2);
    const double f0 = 1 - f1;
    const double f2 = 4 * f0 * f1;
    const double atPole = (a0sq * f0 + a1sq * f1 + a2sq * f2) * q * q;
    const double b0sq = a0sq;
    const double b1sq = (atPole - b0sq * f0) / f1;
    s.b0 = 0.5 * (std::sqrt(b0sq) + std::sqrt(b1sq));
    s.b1 = std::sqrt(b0sq) - s.b0;
    s.b2 = 0;
    return s;
}

} // namespace

double Biquad::Settle(double x) {
    const double y = (b0 + b1 + b2) / (1 + a1 + a2) * x;
    z2 = b2 * x - a2 * y;
    z1 = b1 * x - a1 * y + z2;
    return y;
}

double Biquad::Gain(double frequency, double sampleRate) const {
    const std::complex<double> z1inv = std::polar(1.0, -Angular(frequency) / sampleRate);
    const std::complex<double> z2inv = z1inv * z1inv;
    return std::abs((b0 + b1 * z1inv + b2 * z2inv) / (1.0 + a1 * z1inv + a2 * z2inv));
}

AWeighting::AWeighting(double sampleRate)
    : rate_(sampleRate), sections_{HighPass(Angular(kPole1), Angular(kPole1), sampleRate),
                                   HighPass(Angular(kPole2), Angular(kPole3), sampleRate),
                                   MatchedLowPass(kPole4, sampleRate)} {
    const double at1k = std::pow(10, ResponseDb(1000) / 20);
    sections_[0].b0 /= at1k;
    sections_[0].b1 /= at1k;
    sections_[0].b2 /= at1k;
}

void AWeighting::Settle(double x) {
    for (Biquad &section : sections_)
        x = section.Settle(x);
}

void AWeighting::Reset() {
    for (Biquad &section : sections_)
        section.z1 = section.z2 = 0;
}

double AWeighting::ResponseDb(double frequency) const {
    double gain = 1;
    for (const Biquad &section : sections_)
        gain *= section.Gain(frequency, rate_);
    return 20 * std::log10(gain);
}

double AnalogAWeightingDb(double frequency) {
    auto curve = [](double f) {
        const double f2 = f * f;
        const double p4 = kPole4 * kPole4;
        return p4 * f2 * f2 /
               ((f2 + kPole1 * kPole1) *
                std::sqrt((f2 + kPole2 * kPole2) * (f2 + kPole3 * kPole3)) * (f2 + p4));
    };
    return 20 * std::log10(curve(frequency) / curve(1000));
}

} // namespace meters
