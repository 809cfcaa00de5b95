#include "filters.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace measurement {
namespace {

using Complex = std::complex<double>;

constexpr double kPole1 = 20.598997; // Hz, A and C, twice
constexpr double kPole2 = 107.65265; // Hz, A
constexpr double kPole3 = 737.86223; // Hz, A
constexpr double kPole4 = 12194.217; // Hz, A and C, twice
constexpr double kPi = std::numbers::pi;

double Angular(double hz) {
    return 2 * kPi * hz;
}

// s^2 / ((s + wa)(s + wb)) through the bilinear transform.
Biquad HighPass(double waHz, double wbHz, double rate) {
    const double wa = Angular(waHz), wb = Angular(wbHz);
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

// 1 / (1 + s/w0)^2. The bilinear transform would squeeze the pole towards
// half the sample rate (-1.2 dB at 10 kHz, -16 dB at 20 kHz at 48 kHz).
// Instead the poles sit where the analog ones map (z = e^(-w0 T)) and the
// zeros are chosen so that |H|^2 matches the analog curve at 0 Hz, 14 kHz
// and 19.25 kHz: points that spread the remaining error evenly, within
// 0.07 dB from 10 Hz to 20 kHz at 48 kHz.
Biquad MatchedLowPass(double poleHz, double rate) {
    const double w0 = Angular(poleHz) / rate; // radians per sample
    const double p = std::exp(-w0);
    Biquad s;
    s.a1 = -2 * p;
    s.a2 = p * p;
    // |H(e^jw)|^2 = (B0 f0 + B1 f1 + B2 f2) / (A0 f0 + A1 f1 + A2 f2), with
    // f1 = sin^2(w/2), f0 = 1 - f1, f2 = 4 f0 f1.
    const double A0 = std::pow(1 + s.a1 + s.a2, 2);
    const double A1 = std::pow(1 - s.a1 + s.a2, 2);
    const double A2 = -4 * s.a2;
    struct Point {
        double f0, f1, f2, target; // target: B1 f1 + B2 f2 there
    };
    auto point = [&](double hz) {
        const double w = Angular(hz) / rate, r = w / w0;
        const double analog = 1 / ((1 + r * r) * (1 + r * r));
        Point q;
        q.f1 = std::pow(std::sin(w / 2), 2);
        q.f0 = 1 - q.f1;
        q.f2 = 4 * q.f0 * q.f1;
        q.target = (A0 * q.f0 + A1 * q.f1 + A2 * q.f2) * analog - A0 * q.f0;
        return q;
    };
    const double B0 = A0; // 0 Hz
    const Point a = point(std::min(14000.0, 0.29 * rate));
    const Point b = point(std::min(19250.0, 0.40 * rate));
    const double det = a.f1 * b.f2 - a.f2 * b.f1;
    const double B1 = (a.target * b.f2 - a.f2 * b.target) / det;
    const double B2 = (a.f1 * b.target - b.f1 * a.target) / det;
    // The numerator whose squared magnitude that is.
    const double W = 0.5 * (std::sqrt(B0) + std::sqrt(B1));
    s.b0 = 0.5 * (W + std::sqrt(W * W + B2));
    s.b1 = 0.5 * (std::sqrt(B0) - std::sqrt(B1));
    s.b2 = -B2 / (4 * s.b0);
    return s;
}

double BesselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Kaiser window over |x| < half.
double Kaiser(double x, double half, double beta) {
    const double r = x / half;
    if (r * r >= 1)
        return 0;
    return BesselI0(beta * std::sqrt(1 - r * r)) / BesselI0(beta);
}

double Sinc(double x) {
    return x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
}

} // namespace

double Biquad::Settle(double x) {
    const double y = (b0 + b1 + b2) / (1 + a1 + a2) * x;
    z2 = b2 * x - a2 * y;
    z1 = b1 * x - a1 * y + z2;
    return y;
}

double Biquad::Gain(double frequency, double sampleRate) const {
    const Complex z1inv = std::polar(1.0, -Angular(frequency) / sampleRate);
    const Complex z2inv = z1inv * z1inv;
    return std::abs((b0 + b1 * z1inv + b2 * z2inv) / (1.0 + a1 * z1inv + a2 * z2inv));
}

double AnalogADb(double f) {
    auto curve = [](double f) {
        const double f2 = f * f, p4 = kPole4 * kPole4;
        return p4 * f2 * f2 /
               ((f2 + kPole1 * kPole1) *
                std::sqrt((f2 + kPole2 * kPole2) * (f2 + kPole3 * kPole3)) * (f2 + p4));
    };
    return 20 * std::log10(curve(f) / curve(1000));
}

double AnalogCDb(double f) {
    auto curve = [](double f) {
        const double f2 = f * f, p4 = kPole4 * kPole4;
        return p4 * f2 / ((f2 + kPole1 * kPole1) * (f2 + p4));
    };
    return 20 * std::log10(curve(f) / curve(1000));
}

Biquad DesignCToA(double rate) {
    Biquad s = HighPass(kPole2, kPole3, rate);
    const double g = 1 / s.Gain(1000, rate);
    s.b0 *= g;
    s.b1 *= g;
    s.b2 *= g;
    return s;
}

Cascade<2> DesignC(double rate) {
    Cascade<2> c{{HighPass(kPole1, kPole1, rate), MatchedLowPass(kPole4, rate)}};
    c.Scale(1 / c.Gain(1000, rate));
    return c;
}

Biquad DesignDcBlocker(double rate) {
    // (1 - z^-1) / (1 - p z^-1), p = e^(-2 pi 1 Hz T).
    const double p = std::exp(-Angular(1) / rate);
    Biquad s;
    s.b0 = (1 + p) / 2;
    s.b1 = -(1 + p) / 2;
    s.b2 = 0;
    s.a1 = -p;
    s.a2 = 0;
    return s;
}

double ExactMidband(int band) {
    return 1000 * std::pow(10, 0.1 * (band + kFirstBandIndex));
}
double LowerEdge(int band) {
    return ExactMidband(band) * std::pow(10, -0.05);
}
double UpperEdge(int band) {
    return ExactMidband(band) * std::pow(10, 0.05);
}

Cascade<4> DesignThirdOctave(double midband, double rate) {
    const double g6 = std::pow(10, 0.05); // G^(1/6)
    auto warp = [&](double f) { return 2 * rate * std::tan(kPi * f / rate); };
    const double lower = warp(midband / g6), upper = warp(midband * g6);
    const double w0sq = lower * upper, bandwidth = upper - lower;
    // Each pole p of the low-pass prototype (on the unit circle, upper
    // half) gives two band-pass poles; with their conjugates, one section each.
    Cascade<4> bank;
    int section = 0;
    for (int k = 0; k < 2; ++k) {
        const Complex p = std::polar(1.0, kPi * (2 * k + 5) / 8.0);
        const Complex root = std::sqrt(p * p * bandwidth * bandwidth - 4 * w0sq);
        for (const Complex pole : {(p * bandwidth + root) / 2.0, (p * bandwidth - root) / 2.0}) {
            const Complex z = (2 * rate + pole) / (2 * rate - pole);
            Biquad &s = bank.sections[section++];
            s.b0 = 1;
            s.b1 = 0;
            s.b2 = -1; // one zero at 0 Hz, one at half the sample rate
            s.a1 = -2 * z.real();
            s.a2 = std::norm(z);
        }
    }
    bank.Scale(1 / bank.Gain(midband, rate));
    return bank;
}

BandBank::BandBank() {
    Clear();
}

bool BandBank::Add(const Cascade<4> &band) {
    if (lanes_ == kLanes)
        return false;
    Lanes &v = vectors_[lanes_ / 4];
    const int l = lanes_ % 4;
    for (int s = 0; s < 4; ++s) {
        v.b0[s][l] = float(band.sections[s].b0);
        v.a1[s][l] = float(band.sections[s].a1);
        v.a2[s][l] = float(band.sections[s].a2);
    }
    ++lanes_;
    return true;
}

namespace {

// N vectors of bands over a block, side by side: their recursions are
// independent, so the processor overlaps them.
template <int N, typename Lanes, typename V>
inline __attribute__((always_inline)) void RunBands(Lanes *lanes, const double *x,
                                                    std::size_t count, V *sums) {
    V z1[N][4], z2[N][4];
    for (int i = 0; i < N; ++i) {
        for (int s = 0; s < 4; ++s) {
            z1[i][s] = lanes[i].z1[s];
            z2[i][s] = lanes[i].z2[s];
        }
        sums[i] = V{0, 0, 0, 0}; // a block's worth: float's sum stays exact enough
    }
    for (std::size_t n = 0; n < count; ++n) {
        const float xn = float(x[n]);
#pragma GCC unroll 2
        for (int i = 0; i < N; ++i) {
            V in = V{xn, xn, xn, xn};
#pragma GCC unroll 4
            for (int s = 0; s < 4; ++s) {
                const V bx = lanes[i].b0[s] * in;
                const V y = bx + z1[i][s];
                z1[i][s] = z2[i][s] - lanes[i].a1[s] * y;
                z2[i][s] = -bx - lanes[i].a2[s] * y;
                in = y;
            }
            sums[i] += in * in;
        }
    }
    for (int i = 0; i < N; ++i)
        for (int s = 0; s < 4; ++s) {
            lanes[i].z1[s] = z1[i][s];
            lanes[i].z2[s] = z2[i][s];
        }
}

} // namespace

// Built twice, and chosen when the program loads: where the processor has
// fused multiply-adds (x86-64-v3), they shorten each section's recursion.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void
BandBank::Process(const double *x, std::size_t count) {
    V sums[kVectors];
    const int vectors = (lanes_ + 3) / 4;
    if (vectors == 2)
        RunBands<2>(vectors_.data(), x, count, sums);
    else if (vectors == 1)
        RunBands<1>(vectors_.data(), x, count, sums);
    for (int lane = 0; lane < lanes_; ++lane)
        sums_[lane] += sums[lane / 4][lane % 4];
}

void BandBank::Settle(double x) {
    // No output for a constant input: the first section holds it, the
    // others rest.
    Clear();
    for (Lanes &v : vectors_)
        v.z1[0] = v.z2[0] = -v.b0[0] * float(x);
}

void BandBank::Clear() {
    for (Lanes &v : vectors_)
        for (int s = 0; s < 4; ++s)
            v.z1[s] = v.z2[s] = V{0, 0, 0, 0};
    ClearSums();
}

HalfBand::HalfBand() {
    // h[n] = sinc(n/2)/2 windowed; its even taps but the centre are zero.
    constexpr double kBeta = 8.0;
    const double half = 2 * kHalf; // the window reaches zero beyond the last tap
    double sum = 0;
    for (int k = 0; k < kHalf; ++k) {
        const int n = 2 * k + 1;
        taps_[k] = 0.5 * Sinc(n / 2.0) * Kaiser(n, half, kBeta);
        sum += 2 * taps_[k];
    }
    for (double &t : taps_)
        t *= 0.5 / sum; // 0 Hz at unity with the centre tap's 0.5
}

std::size_t HalfBand::Decimate(const double *in, std::size_t count, double *out) {
    constexpr int kHistory = kLength - 1;
    std::copy(in, in + count, buffer_.begin() + kHistory);
    // Output i's window ends at input i: buffer_[i .. i + kHistory].
    constexpr int c = kHistory / 2;
    std::size_t n = 0;
    for (std::size_t i = odd_ ? 0 : 1; i < count; i += 2) {
        const double *w = &buffer_[i];
        double y = 0.5 * w[c];
#pragma GCC unroll 7
        for (int k = 0; k < kHalf; ++k)
            y += taps_[k] * (w[c - 2 * k - 1] + w[c + 2 * k + 1]);
        out[n++] = y;
    }
    odd_ = (odd_ + count) % 2 == 1;
    std::copy(buffer_.begin() + count, buffer_.begin() + count + kHistory, buffer_.begin());
    return n;
}

void HalfBand::Settle(double x) {
    buffer_.fill(x);
    odd_ = false;
}

void HalfBand::Clear() {
    buffer_.fill(0);
    odd_ = false;
}

double HalfBand::Gain(double frequency, double inputRate) const {
    const double w = Angular(frequency) / inputRate;
    double h = 0.5;
    for (int k = 0; k < kHalf; ++k)
        h += 2 * taps_[k] * std::cos(w * (2 * k + 1));
    return std::abs(h);
}

PeakInterpolator::PeakInterpolator() {
    constexpr double kBeta = 6.0;
    const double offsets[2] = {0.25, 0.5};
    for (int p = 0; p < 2; ++p) {
        double sum = 0;
        for (int i = 0; i < 2 * kHalf; ++i) {
            // Tap i weighs the sample kHalf - 1 - i before the point.
            const double x = offsets[p] + kHalf - 1 - i;
            phases_[p][i] = Sinc(x) * Kaiser(x, kHalf, kBeta);
            sum += phases_[p][i];
        }
        for (double &t : phases_[p])
            t /= sum;
    }
}

double PeakInterpolator::Scan(const double *y, std::size_t count, double floor) {
    constexpr int kHistory = 2 * kHalf;
    std::copy(y, y + count, buffer_.begin() + kHistory);
    double best = 0;
    for (std::size_t j = kHalf; j < kHalf + count; ++j) {
        const double *w = &buffer_[j]; // the candidate, kHalf samples either side
        const double here = std::abs(w[0]);
        if (here < floor || here < std::abs(w[-1]) || here < std::abs(w[1]))
            continue;
        // The true peak lies towards the larger neighbour, within half a sample.
        const bool later = std::abs(w[1]) >= std::abs(w[-1]);
        best = std::max(best, here);
        for (const auto &taps : phases_) {
            double v = 0;
            if (later)
                for (int i = 0; i < 2 * kHalf; ++i)
                    v += taps[i] * w[-kHalf + 1 + i];
            else
                for (int i = 0; i < 2 * kHalf; ++i)
                    v += taps[i] * w[kHalf - 1 - i];
            best = std::max(best, std::abs(v));
        }
    }
    std::copy(buffer_.begin() + count, buffer_.begin() + count + kHistory, buffer_.begin());
    return best;
}

void PeakInterpolator::Clear() {
    buffer_.fill(0);
}

} // namespace measurement
