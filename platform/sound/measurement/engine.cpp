#include "engine.h"

#include "filters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace measurement {
namespace {

constexpr double kFullScale = 32768;
// Mean square of a full-scale sine: 0 dBFS (AES17).
constexpr double kReferenceMeanSquare = kFullScale * kFullScale / 2;
constexpr double kFast = 0.125, kSlow = 1.0; // s
constexpr int kMaxStages = 12;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The sums of one second so far.
struct Second {
    int64_t t = 0;
    int64_t samples = 0;
    double sumA = 0, sumC = 0, sumZ = 0;
    double maxF = 0, minF = std::numeric_limits<double>::infinity(), maxS = 0;
    double peakC = 0, peakZ = 0;
    std::array<int64_t, kMaxStages> stageSamples{};
};

// One octave of the filter bank: its bands at its own rate, and the
// half-band filter that feeds the next octave down.
struct Stage {
    std::vector<int> bands;
    BandBank bank;
    HalfBand down;
};

} // namespace

struct Engine::State {
    double rate;
    double calibration;
    int64_t secondLength;
    double fastKeep, slowKeep; // e^(-T/tau)

    Cascade<2> c;
    Biquad toA; // after C
    Biquad dc;
    std::vector<Stage> stages;
    std::vector<std::array<double, kMaxBlock>> chunk; // each octave's samples of a chunk
    PeakInterpolator peakC, peakZ;

    bool fresh = true;
    double fast = 0, slow = 0; // the time-weighted mean squares
    Second now;

    State(double sampleRate, double calibrationDb)
        : rate(sampleRate), calibration(calibrationDb), secondLength(std::llround(sampleRate)),
          fastKeep(std::exp(-1 / (kFast * sampleRate))),
          slowKeep(std::exp(-1 / (kSlow * sampleRate))), c(DesignC(sampleRate)),
          toA(DesignCToA(sampleRate)), dc(DesignDcBlocker(sampleRate)) {
        // Each band at the lowest rate that keeps its upper edge within a
        // quarter of it: three bands an octave, the top six at the input's.
        for (int band = 0; band < kBands; ++band) {
            const double edge = UpperEdge(band);
            if (edge >= sampleRate / 2)
                continue; // beyond this rate: reads NaN
            int k = 0;
            while (k + 1 < kMaxStages && edge <= sampleRate / std::pow(2.0, k + 1) / 4)
                ++k;
            if (int(stages.size()) <= k)
                stages.resize(k + 1);
            stages[k].bands.push_back(band);
            stages[k].bank.Add(
                DesignThirdOctave(ExactMidband(band), sampleRate / std::pow(2.0, k)));
        }
        chunk.resize(std::max<std::size_t>(stages.size(), 1));
    }

    void Clear() {
        c.Clear();
        toA.Clear();
        dc.Clear();
        for (Stage &stage : stages) {
            stage.bank.Clear();
            stage.down.Clear();
        }
        peakC.Clear();
        peakZ.Clear();
        now = Second{};
        fresh = true;
    }

    // The first sample after a start: every filter as if the input had
    // stood at it for ever (no ringing from a DC offset), and the time
    // weightings at the A-weighted mean square of the block's first 125 ms.
    void Start(const int16_t *samples, std::size_t count) {
        const double x = samples[0];
        toA.Settle(c.Settle(x));
        dc.Settle(x);
        for (Stage &stage : stages) {
            stage.bank.Settle(x);
            stage.down.Settle(x);
        }
        Cascade<2> probeC = c;
        Biquad probeA = toA;
        const std::size_t n = std::min<std::size_t>(count, std::size_t(rate * kFast) + 1);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double y = probeA.Process(probeC.Process(samples[i]));
            sum += y * y;
        }
        fast = slow = sum / n;
        fresh = false;
    }

    // Samples of the current second only, in chunks: the weightings sample
    // by sample, then the peaks between the samples and each octave's bands
    // over the chunk. Built twice, as BandBank::Process is, for fused
    // multiply-adds where the processor has them.
    // Returns the sum of the squared A-weighted samples.
    __attribute__((target_clones("arch=x86-64-v3", "default"))) double
    Process(const int16_t *samples, std::size_t count) {
        Second &s = now;
        // Local copies keep the filters' state in registers.
        Cascade<2> wc = c;
        Biquad wa = toA, wz = dc;
        double f = fast, sl = slow;
        double yc[kMaxBlock], yz[kMaxBlock];
        double blockA = 0;
        for (std::size_t at = 0; at < count; at += kMaxBlock) {
            const std::size_t n = std::min(kMaxBlock, count - at);
            double *x = chunk[0].data();
            double sumA = 0, sumC = 0, sumZ = 0, maxF = s.maxF, minF = s.minF, maxS = s.maxS;
            double peakOfC = s.peakC, peakOfZ = s.peakZ;
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = samples[at + i];
                yc[i] = wc.Process(x[i]);
                const double ya = wa.Process(yc[i]);
                yz[i] = wz.Process(x[i]);
                const double a2 = ya * ya;
                sumA += a2;
                sumC += yc[i] * yc[i];
                sumZ += yz[i] * yz[i];
                f = a2 + fastKeep * (f - a2);
                sl = a2 + slowKeep * (sl - a2);
                maxF = std::max(maxF, f);
                minF = std::min(minF, f);
                maxS = std::max(maxS, sl);
                peakOfC = std::max(peakOfC, std::abs(yc[i]));
                peakOfZ = std::max(peakOfZ, std::abs(yz[i]));
            }
            s.sumA += sumA;
            blockA += sumA;
            s.sumC += sumC;
            s.sumZ += sumZ;
            s.maxF = maxF;
            s.minF = minF;
            s.maxS = maxS;
            // Between the samples, around the highest ones: a refinement
            // within the last 8 samples (0.17 ms) of a second counts
            // towards the next.
            s.peakC = std::max(peakOfC, peakC.Scan(yc, n, 0.5 * peakOfC));
            s.peakZ = std::max(peakOfZ, peakZ.Scan(yz, n, 0.5 * peakOfZ));
            std::size_t m = n;
            for (std::size_t k = 0; k < stages.size(); ++k) {
                stages[k].bank.Process(chunk[k].data(), m);
                s.stageSamples[k] += int64_t(m);
                if (k + 1 == stages.size())
                    break;
                m = stages[k].down.Decimate(chunk[k].data(), m, chunk[k + 1].data());
            }
        }
        c = wc;
        toA = wa;
        dc = wz;
        fast = f;
        slow = sl;
        s.samples += int64_t(count);
        return blockA;
    }

    double Level(double meanSquare) const {
        return 10 * std::log10(meanSquare / kReferenceMeanSquare) + calibration;
    }
    // A peak's level against the RMS reference: a sine's LCpeak is its LCeq + 3.01 dB.
    double PeakLevel(double peak) const {
        return 20 * std::log10(peak * std::sqrt(2.0) / kFullScale) + calibration;
    }

    SecondFigures Figures() const {
        const Second &s = now;
        const double n = double(s.samples);
        SecondFigures f;
        f.t = s.t;
        f.audio = true;
        f.laeq = Level(s.sumA / n);
        f.lceq = Level(s.sumC / n);
        f.lzeq = Level(s.sumZ / n);
        f.lafmax = Level(s.maxF);
        f.lafmin = Level(s.minF);
        f.lasmax = Level(s.maxS);
        f.lcpeak = PeakLevel(s.peakC);
        f.lzpeak = PeakLevel(s.peakZ);
        f.bands.fill(kNaN);
        for (std::size_t k = 0; k < stages.size(); ++k)
            for (std::size_t lane = 0; lane < stages[k].bands.size(); ++lane)
                if (s.stageSamples[k] > 0)
                    f.bands[stages[k].bands[lane]] =
                        Level(stages[k].bank.Sum(int(lane)) / double(s.stageSamples[k]));
        return f;
    }

    void NextSecond() {
        now = Second{};
        for (Stage &stage : stages)
            stage.bank.ClearSums();
    }
};

Engine::Engine(double sampleRate, double calibrationDb)
    : state_(std::make_unique<State>(sampleRate, calibrationDb)) {}

Engine::~Engine() = default;

double Engine::Feed(const int16_t *samples, std::size_t count, int64_t firstSampleMs) {
    std::vector<SecondFigures> done;
    double weighted = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        State &s = *state_;
        std::size_t at = 0;
        while (at < count) {
            if (s.fresh)
                s.Start(samples + at, count - at);
            if (s.now.samples == 0)
                s.now.t = firstSampleMs + std::llround(double(at) * 1000 / s.rate);
            const std::size_t n =
                std::min<std::size_t>(count - at, std::size_t(s.secondLength - s.now.samples));
            weighted += s.Process(samples + at, n);
            at += n;
            if (s.now.samples == s.secondLength) {
                done.push_back(s.Figures());
                s.NextSecond();
            }
        }
    }
    if (!done.empty()) {
        std::lock_guard<std::mutex> lock(readyMutex_);
        ready_.insert(ready_.end(), done.begin(), done.end());
    }
    return weighted;
}

std::vector<SecondFigures> Engine::TakeSeconds() {
    std::vector<SecondFigures> out;
    std::lock_guard<std::mutex> lock(readyMutex_);
    out.swap(ready_);
    return out;
}

void Engine::Reset() {
    std::vector<SecondFigures> done;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        if (state_->now.samples > 0)
            done.push_back(state_->Figures());
        state_->Clear();
    }
    if (!done.empty()) {
        std::lock_guard<std::mutex> lock(readyMutex_);
        ready_.insert(ready_.end(), done.begin(), done.end());
    }
}

} // namespace measurement
