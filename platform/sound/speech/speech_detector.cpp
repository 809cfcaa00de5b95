#include "speech_detector.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <mutex>

namespace speech {
namespace {

constexpr int rate = 16000; // what the frames are taken at
constexpr int factor = inputRate / rate;
constexpr int hop = rate / 100; // 10 ms
constexpr int window = 512;     // 32 ms looked at per frame
constexpr int fftSize = 1024;   // zero-padded: the autocorrelation does not wrap
constexpr int bins = fftSize / 2 + 1;
constexpr int framesPerSecond = 100;
constexpr int context = 2 * framesPerSecond; // a second is judged over two
constexpr double binHz = double(rate) / fftSize;

// Pitch: voiced frames at a speaking pitch.
constexpr double lowestPitch = 70, highestPitch = 400;
constexpr double lowestSearched = 800; // a bark's or a whistle's pitch is found as such
constexpr double voicedClarity = 0.5;  // normalised autocorrelation at the pitch's period
constexpr double silentDb = -65;       // a frame quieter than this is no one's voice
// Intonation: a voiced frame's pitch moves from the last one's by more
// than a held note's wobble and less than a jump.
constexpr double heldStep = 0.004, jumpStep = 0.1; // |ln(f1/f0)|

// A second is speech when all of these hold.
// Voice activity through most of the two seconds (a bark's is short), voiced
// at a speaking pitch that glides in a tenth of the frames (a voice over
// music still does), syllabic modulation, and a level that rises and falls
// by 12 dB (held chords and broadband noise do not).
constexpr double minVad = 0.7, minVoiced = 0.15, minGliding = 0.1, minSyllabic = 0.3, minDepth = 12;

// The decimation filter: a windowed sinc with its cut-off below 8 kHz.
constexpr int taps = 48;
static_assert(taps % 4 == 0);
// Four floats, loaded from wherever they stand.
using Lanes = float __attribute__((vector_size(16), aligned(4)));
std::array<float, taps> lowPass() {
    std::array<float, taps> h{};
    const double cutoff = 7000.0 / inputRate;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
        const double x = i - (taps - 1) / 2.0;
        const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * x) / (M_PI * x);
        const double blackman = 0.42 - 0.5 * std::cos(2 * M_PI * i / (taps - 1)) +
                                0.08 * std::cos(4 * M_PI * i / (taps - 1));
        h[i] = float(sinc * blackman);
        sum += h[i];
    }
    for (auto &v : h)
        v = float(v / sum);
    return h;
}

// fftw's planner is not thread-safe; its plans are.
std::mutex plannerMutex;

} // namespace

struct FrameFacts {
    bool vad = false;
    bool voiced = false;
    float pitch = 0;  // Hz, when voiced
    float bandDb = 0; // speech band (300..3400 Hz) level
    float flux = 0;   // mean change of the speech band's spectrum since 20 ms ago, dB
};

struct Detector::Frames {
    std::array<float, taps> filter = lowPass();
    // The last input samples, twice over, so that the newest `taps` of them
    // always stand in a row: history[at + 1 .. at + taps].
    std::array<float, 2 * taps> history{};
    int at = 0;
    int phase = 0; // input samples since the last output one

    std::vector<float> signal = std::vector<float>(window, 0.0f); // last 32 ms at 16 kHz
    std::vector<int16_t> hopSamples;
    std::vector<float> hann = std::vector<float>(window);
    std::vector<double> hannCorrelation = std::vector<double>(fftSize / 2);

    float *timeData = nullptr;
    fftwf_complex *spectrum = nullptr;
    float *correlation = nullptr;
    fftwf_plan forward = nullptr, backward = nullptr;
    std::vector<float> power = std::vector<float>(bins);
    std::vector<float> whitened = std::vector<float>(bins);
    // The speech band in sixteen bands of equal width on a log scale, dB,
    // for the last three frames.
    static constexpr int fluxBands = 16;
    std::array<std::array<float, fluxBands>, 3> bandLevels{};
    std::array<int, fluxBands + 1> bandEdges{};

    std::unique_ptr<webrtc::AudioProcessing> apm;
    webrtc::AudioFrame apmFrame;

    std::vector<FrameFacts> recent; // ring of the last `context` frames
    std::size_t count = 0;          // frames so far
    std::size_t sinceJudged = 0;

    Frames() {
        for (int i = 0; i < window; ++i)
            hann[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / window));
        for (int lag = 0; lag < fftSize / 2; ++lag) {
            double sum = 0;
            for (int i = 0; i + lag < window; ++i)
                sum += double(hann[i]) * hann[i + lag];
            hannCorrelation[lag] = sum;
        }
        timeData = fftwf_alloc_real(fftSize);
        spectrum = fftwf_alloc_complex(bins);
        correlation = fftwf_alloc_real(fftSize);
        {
            std::lock_guard<std::mutex> lock(plannerMutex);
            forward = fftwf_plan_dft_r2c_1d(fftSize, timeData, spectrum, FFTW_ESTIMATE);
            backward = fftwf_plan_dft_c2r_1d(fftSize, spectrum, correlation, FFTW_ESTIMATE);
        }
        apm.reset(webrtc::AudioProcessing::Create());
        apm->voice_detection()->Enable(true);
        apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kLowLikelihood);
        apmFrame.sample_rate_hz_ = rate;
        apmFrame.num_channels_ = 1;
        apmFrame.samples_per_channel_ = hop;
        hopSamples.reserve(hop);
        for (int b = 0; b <= fluxBands; ++b)
            bandEdges[b] = int(300 / binHz * std::pow(3400.0 / 300, double(b) / fluxBands));
        recent.resize(context);
    }
    ~Frames() {
        std::lock_guard<std::mutex> lock(plannerMutex);
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(backward);
        fftwf_free(timeData);
        fftwf_free(spectrum);
        fftwf_free(correlation);
    }

    FrameFacts analyse();
    float pitchOf(float &clarity);
};

Detector::Detector() : frames_(std::make_unique<Frames>()) {}
Detector::~Detector() = default;

void Detector::feed(const int16_t *samples, std::size_t n) {
    Frames &f = *frames_;
    for (std::size_t i = 0; i < n; ++i) {
        if (++f.at == taps)
            f.at = 0;
        f.history[f.at] = f.history[f.at + taps] = samples[i] / 32768.0f;
        if (++f.phase < factor)
            continue;
        f.phase = 0;
        // Four sums side by side, one to a lane: the compiler does not
        // vectorise a float sum by itself, as that changes its order.
        const float *last = f.history.data() + f.at + 1;
        Lanes sum{0, 0, 0, 0};
        for (int k = 0; k < taps; k += 4)
            sum += *reinterpret_cast<const Lanes *>(f.filter.data() + k) *
                   *reinterpret_cast<const Lanes *>(last + k);
        const float y = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        const float clipped = std::clamp(y * 32768.0f, -32768.0f, 32767.0f);
        f.hopSamples.push_back(int16_t(std::lrint(clipped)));
        if (int(f.hopSamples.size()) == hop) {
            std::array<float, hop> block;
            for (int k = 0; k < hop; ++k)
                block[k] = f.hopSamples[k] / 32768.0f;
            frame(block.data());
            f.hopSamples.clear();
        }
    }
}

void Detector::frame(const float *hopData) {
    Frames &f = *frames_;
    std::copy(f.signal.begin() + hop, f.signal.end(), f.signal.begin());
    std::copy(hopData, hopData + hop, f.signal.end() - hop);
    std::copy(f.hopSamples.begin(), f.hopSamples.end(), f.apmFrame.data_);
    f.apmFrame.samples_per_channel_ = hop;
    FrameFacts facts = f.analyse();
    if (f.apm->ProcessStream(&f.apmFrame) == webrtc::AudioProcessing::kNoError)
        facts.vad = f.apm->voice_detection()->stream_has_voice();
    f.recent[f.count % context] = facts;
    ++f.count;
    if (++f.sinceJudged == framesPerSecond) {
        f.sinceJudged = 0;
        seconds_.push_back(judge(std::min<std::size_t>(f.count, context)));
        if (seconds_.back().speech)
            ++speechSeconds_;
    }
}

// One frame's facts from the last 32 ms.
FrameFacts Detector::Frames::analyse() {
    FrameFacts facts;
    for (int i = 0; i < window; ++i)
        timeData[i] = signal[i] * hann[i];
    std::fill(timeData + window, timeData + fftSize, 0.0f);
    fftwf_execute(forward);
    for (int k = 0; k < bins; ++k)
        power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    const double scale = 1.0 / hannCorrelation[0]; // power of a full-scale sine at 0 dB
    double band = 0;
    for (int k = int(300 / binHz); k <= int(3400 / binHz); ++k)
        band += power[k];
    facts.bandDb = float(10 * std::log10(band * scale * 2 + 1e-12));
    std::rotate(bandLevels.begin(), bandLevels.begin() + 2, bandLevels.end());
    auto &levels = bandLevels[2];
    double flux = 0;
    for (int b = 0; b < fluxBands; ++b) {
        double sum = 0;
        for (int k = bandEdges[b]; k < std::max(bandEdges[b + 1], bandEdges[b] + 1); ++k)
            sum += power[k];
        levels[b] = float(10 * std::log10(sum * scale + 1e-12));
        flux += std::abs(levels[b] - bandLevels[0][b]);
    }
    facts.flux = float(flux / fluxBands);
    if (facts.bandDb < silentDb)
        return facts;
    float clarity = 0;
    const float pitch = pitchOf(clarity);
    facts.voiced = clarity >= voicedClarity && pitch >= lowestPitch && pitch <= highestPitch;
    facts.pitch = facts.voiced ? pitch : 0;
    return facts;
}

// The pitch in Hz of the last 32 ms (0 if none) and how clear it is: the
// autocorrelation of the spectrum up to 1.5 kHz, first whitened so that
// noise with a sloping spectrum (traffic, a fan) looks like no pitch at
// all while harmonics keep their peaks.
float Detector::Frames::pitchOf(float &clarity) {
    constexpr int lowBin = int(60 / binHz), highBin = int(1500 / binHz), half = 6;
    // Running sums of the power from bin `first` on; bins below 0 count as
    // nothing (the lowest bins' neighbourhood reaches past DC).
    constexpr int first = lowBin - half;
    std::array<double, highBin + half - first + 2> prefix{};
    for (int k = first; k <= highBin + half; ++k)
        prefix[k - first + 1] = prefix[k - first] + (k >= 0 ? power[k] : 0.0);
    std::array<double, highBin + 1> local{};
    double strongest = 0;
    for (int k = lowBin; k <= highBin; ++k) {
        local[k] = (prefix[k + half - first + 1] - prefix[k - half - first]) / (2 * half + 1);
        strongest = std::max(strongest, local[k]);
    }
    if (strongest <= 0)
        return 0;
    // Bins far below the strongest are not lifted above what they are:
    // a pure tone's leakage stays leakage.
    const double floor = strongest * 1e-3;
    std::fill(whitened.begin(), whitened.end(), 0.0f);
    for (int k = lowBin; k <= highBin; ++k)
        whitened[k] = float(power[k] / std::max(local[k], floor));
    for (int k = 0; k < bins; ++k) {
        spectrum[k][0] = whitened[k];
        spectrum[k][1] = 0;
    }
    fftwf_execute(backward);
    const double zero = correlation[0];
    if (zero <= 0)
        return 0;
    const int minLag = int(rate / lowestSearched), maxLag = int(rate / lowestPitch) + 1;
    auto normalised = [&](int lag) {
        return correlation[lag] / zero * hannCorrelation[0] / hannCorrelation[lag];
    };
    double best = 0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, normalised(lag));
    // The shortest period nearly as clear as the best: the pitch, not an octave below.
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double r = normalised(lag);
        if (r < 0.85 * best || r < normalised(lag - 1) || r < normalised(lag + 1))
            continue;
        const double a = normalised(lag - 1), c = normalised(lag + 1);
        const double denominator = a - 2 * r + c;
        const double offset = denominator < 0 ? 0.5 * (a - c) / denominator : 0;
        clarity = float(std::min(r, 1.0));
        return float(rate / (lag + offset));
    }
    return 0;
}

SecondFeatures Detector::judge(std::size_t n) const {
    const Frames &f = *frames_;
    SecondFeatures s;
    std::vector<FrameFacts> frames(n);
    for (std::size_t i = 0; i < n; ++i)
        frames[i] = f.recent[(f.count - n + i) % context];

    int vad = 0, voiced = 0, steps = 0, moving = 0, runs = 0, run = 0;
    double flux = 0;
    for (std::size_t i = 0; i < n; ++i) {
        vad += frames[i].vad;
        voiced += frames[i].voiced;
        flux += frames[i].flux;
        run = frames[i].voiced ? run + 1 : 0;
        runs += run == 3;
        if (i > 0 && frames[i].voiced && frames[i - 1].voiced) {
            const double step = std::abs(std::log(frames[i].pitch / frames[i - 1].pitch));
            ++steps;
            moving += step > heldStep && step < jumpStep;
        }
    }
    s.vad = double(vad) / n;
    s.voiced = double(voiced) / n;
    s.moving = steps >= 5 ? double(moving) / steps : 0;
    s.flux = flux / n;
    s.runs = runs * double(framesPerSecond) / n;

    // The speech band's envelope: its modulation spectrum in half-hertz
    // steps up to 25 Hz, and its spread.
    std::vector<double> envelope(n);
    double top = -1e9;
    for (std::size_t i = 0; i < n; ++i)
        top = std::max(top, double(frames[i].bandDb));
    double mean = 0;
    for (std::size_t i = 0; i < n; ++i) {
        envelope[i] = std::max(double(frames[i].bandDb), top - 50);
        mean += envelope[i];
    }
    mean /= n;
    double syllabic = 0, all = 0;
    const double resolution = double(framesPerSecond) / n;
    std::vector<double> weighted(n);
    for (std::size_t i = 0; i < n; ++i)
        weighted[i] = (envelope[i] - mean) * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n));
    for (int j = 1; j * resolution <= 25; ++j) {
        // One bin of the envelope's spectrum, its phase turned step by step.
        const std::complex<double> turn =
            std::polar(1.0, -2 * M_PI * j * resolution / framesPerSecond);
        std::complex<double> phase = 1, sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += weighted[i] * phase;
            phase *= turn;
        }
        const double energy = std::norm(sum);
        const double hz = j * resolution;
        all += energy;
        if (hz >= 2 && hz <= 8)
            syllabic += energy;
    }
    s.syllabic = all > 0 ? syllabic / all : 0;
    std::vector<double> sorted = envelope;
    std::sort(sorted.begin(), sorted.end());
    s.depth = sorted[n * 9 / 10] - sorted[n / 10];

    s.speech = s.vad >= minVad && s.voiced >= minVoiced && s.moving * s.voiced >= minGliding &&
               s.syllabic >= minSyllabic && s.depth >= minDepth;
    return s;
}

Verdict Detector::verdict() const {
    Verdict v;
    v.seconds = int(seconds_.size());
    v.speechSeconds = speechSeconds_;
    const Frames &f = *frames_;
    if (f.sinceJudged >= framesPerSecond / 2) {
        ++v.seconds;
        v.speechSeconds += judge(std::min<std::size_t>(f.count, context)).speech;
    }
    v.share = v.seconds ? double(v.speechSeconds) / v.seconds : 0;
    v.speech = holdsSpeech(v.speechSeconds, v.seconds);
    return v;
}

bool holdsSpeech(int speechSeconds, int seconds) {
    return speechSeconds >= 2 || (speechSeconds == 1 && seconds <= 2);
}

} // namespace speech
