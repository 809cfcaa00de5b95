// The speech detector on the sounds of make_cases.sh: every speech case is
// found, no noise case is taken for speech.
#include "speech_detector.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Made by make_cases.sh (the speech_make_cases fixture).
const fs::path casesDir = SPEECH_CASES;

std::vector<int16_t> samplesOf(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<int16_t> samples(info.frames);
    if (info.channels != 1 || info.samplerate != speech::inputRate)
        samples.clear();
    else
        samples.resize(sf_read_short(file, samples.data(), info.frames));
    sf_close(file);
    return samples;
}

speech::Verdict judge(const std::vector<int16_t> &samples, std::size_t block = 960) {
    speech::Detector detector;
    for (std::size_t at = 0; at < samples.size(); at += block)
        detector.feed(samples.data() + at, std::min(block, samples.size() - at));
    return detector.verdict();
}

struct Case {
    const char *name;
    bool speech;
};

class Decision : public ::testing::TestWithParam<Case> {};

TEST_P(Decision, IsTheOneTheCaseMustGet) {
    const auto samples = samplesOf(casesDir / (std::string(GetParam().name) + ".wav"));
    ASSERT_GT(samples.size(), std::size_t{speech::inputRate * 4});
    const auto verdict = judge(samples);
    EXPECT_EQ(verdict.speech, GetParam().speech)
        << verdict.speechSeconds << " of " << verdict.seconds << " s judged speech";
    // Speech runs through each speech case; no noise case has a second of it.
    if (GetParam().speech)
        EXPECT_GE(verdict.share, 0.5);
    else
        EXPECT_EQ(verdict.speechSeconds, 0);
    EXPECT_DOUBLE_EQ(verdict.share, double(verdict.speechSeconds) / verdict.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, Decision,
    ::testing::Values(Case{"speech-de-male", true}, Case{"speech-de-female-slow", true},
                      Case{"speech-de-fast", true}, Case{"speech-en-us", true},
                      Case{"speech-en-gb-female", true}, Case{"speech-en-slow", true},
                      Case{"speech-de-under-music", true}, Case{"speech-en-under-music", true},
                      Case{"speech-de-over-noise", true}, Case{"noise-pink", false},
                      Case{"noise-brown", false}, Case{"noise-white-quiet", false},
                      Case{"noise-drill", false}, Case{"noise-hum", false},
                      Case{"music-chords", false}, Case{"music-melody", false},
                      Case{"noise-footsteps", false}, Case{"noise-dog", false},
                      Case{"noise-silence", false}),
    [](const auto &info) {
        std::string name = info.param.name;
        for (auto &c : name)
            if (c == '-')
                c = '_';
        return name;
    });

// The capture stream hands over blocks of any size: the verdict does not
// depend on them.
TEST(Detector, VerdictDoesNotDependOnBlockSize) {
    const auto samples = samplesOf(casesDir / "speech-de-under-music.wav");
    ASSERT_FALSE(samples.empty());
    const auto whole = judge(samples, samples.size());
    for (std::size_t block : {1, 7, 480, 4801}) {
        const auto v = judge(samples, block);
        EXPECT_EQ(v.speechSeconds, whole.speechSeconds) << block;
        EXPECT_EQ(v.seconds, whole.seconds) << block;
    }
}

// Speech after a long stretch of noise is still found, and early enough
// for the withholding to know of it while recording.
TEST(Detector, FindsSpeechAfterNoiseWhileFeeding) {
    auto samples = samplesOf(casesDir / "noise-drill.wav");
    const auto talk = samplesOf(casesDir / "speech-en-us.wav");
    ASSERT_FALSE(samples.empty());
    ASSERT_FALSE(talk.empty());
    speech::Detector detector;
    detector.feed(samples.data(), samples.size());
    EXPECT_FALSE(detector.heardSpeech());
    detector.feed(talk.data(), speech::inputRate * 3);
    EXPECT_TRUE(detector.heardSpeech());
    detector.feed(talk.data() + speech::inputRate * 3, talk.size() - speech::inputRate * 3);
    const auto v = detector.verdict();
    EXPECT_TRUE(v.speech);
    EXPECT_GT(v.share, 0.3);
    EXPECT_LT(v.share, 0.7);
}

// A recording shorter than half a second is judged on nothing.
TEST(Detector, TooShortToJudge) {
    const auto samples = samplesOf(casesDir / "speech-de-male.wav");
    ASSERT_FALSE(samples.empty());
    const auto v = judge(std::vector<int16_t>(samples.begin(), samples.begin() + 20000));
    EXPECT_EQ(v.seconds, 0);
    EXPECT_FALSE(v.speech);
    EXPECT_EQ(v.share, 0);
}

struct Rule {
    int speechSeconds, seconds;
    bool speech;
};
class RecordingRule : public ::testing::TestWithParam<Rule> {};
TEST_P(RecordingRule, TwoSecondsOrMostOfAShortOne) {
    EXPECT_EQ(speech::holdsSpeech(GetParam().speechSeconds, GetParam().seconds), GetParam().speech);
}
INSTANTIATE_TEST_SUITE_P(Seconds, RecordingRule,
                         ::testing::Values(Rule{0, 0, false}, Rule{0, 10, false}, Rule{1, 1, true},
                                           Rule{1, 2, true}, Rule{1, 3, false}, Rule{1, 600, false},
                                           Rule{2, 600, true}, Rule{2, 2, true}));

} // namespace
