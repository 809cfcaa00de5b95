#include "speech_guard.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace sound {
namespace {
constexpr const char *markSuffix = ".withhold";
constexpr std::size_t batchFrames = speech::inputRate / 4;
} // namespace

std::string withholdMark(const std::string &path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + (name.starts_with(".") ? "" : ".") + name + markSuffix;
}

SpeechGuard::SpeechGuard(SpeechMode mode, RecordingFile &file) : mode_(mode), file_(file) {
    pending_.reserve(batchFrames);
    file_.listen([this](const int16_t *samples, int64_t frames) { heard(samples, frames); });
}

void SpeechGuard::heard(const int16_t *samples, int64_t frames) {
    auto left = std::size_t(frames);
    while (left > 0) {
        const std::size_t n = std::min(left, batchFrames - pending_.size());
        pending_.insert(pending_.end(), samples, samples + n);
        samples += n;
        left -= n;
        if (pending_.size() == batchFrames)
            judgePending();
    }
}

void SpeechGuard::judgePending() {
    detector_.feed(pending_.data(), pending_.size());
    pending_.clear();
    if (mode_ == SpeechMode::Withhold && !marked_ && detector_.heardSpeech())
        mark();
}

speech::Verdict SpeechGuard::verdict() {
    judgePending();
    const auto v = detector_.verdict();
    if (mode_ == SpeechMode::Withhold && v.speech && !marked_)
        mark();
    return v;
}

// Before the file's name changes: a mark always stands beside the audio.
void SpeechGuard::mark() {
    const int fd = ::open(withholdMark(file_.path()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    marked_ = true;
}

void SpeechGuard::moved(const std::string &from) {
    if (!marked_ || from == file_.path())
        return;
    const int fd = ::open(withholdMark(file_.path()).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    ::unlink(withholdMark(from).c_str());
}

std::vector<std::string> removeWithheldLeftovers() {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    std::error_code error;
    std::vector<fs::path> marks;
    for (const auto &entry : fs::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 1 + std::string(markSuffix).size() && name.starts_with(".") &&
            name.ends_with(markSuffix))
            marks.push_back(entry.path());
    }
    for (const auto &mark : marks) {
        std::string hidden = mark.filename().string();
        hidden.resize(hidden.size() - std::string(markSuffix).size());
        // The mark of ".Laerm-capture-X.wav" or of a saved "Laerm-3.wav".
        for (const std::string &name : {hidden, hidden.substr(1)}) {
            if (name.empty() || name.starts_with(".withhold"))
                continue;
            if (fs::remove(name, error))
                removed.push_back(name);
        }
        fs::remove(mark, error);
    }
    return removed;
}

} // namespace sound
