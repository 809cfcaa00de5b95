#include "recorder.h"

#include "capture.h"
#include "command.h"
#include "errors.h"
#include "pre_roll.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

struct Device {
    std::string alias;
    std::unique_ptr<sound::Capture> capture;
};

std::mutex callMutex;
Device device;
double lastPreRoll = 0;     // seconds
double lastSavedAudio = -1; // seconds
int lastSpeech = -1;
double lastSpeechShare = 0;

uint32_t openDevice(const std::string &alias) {
    if (device.capture)
        return RECORDER_ERR_ALIAS_IN_USE;
    uint32_t error = sound::Capture::open(device.capture);
    if (error == RECORDER_OK)
        device.alias = alias;
    return error;
}

uint32_t run(const sound::Command &command, std::string &answer) {
    using sound::Verb;
    if (command.verb == Verb::Open)
        return openDevice(command.alias);
    if (!device.capture || command.alias != device.alias)
        return RECORDER_ERR_NOT_OPEN;
    switch (command.verb) {
    case Verb::Record: {
        const uint32_t error = device.capture->record();
        if (error == RECORDER_OK)
            lastPreRoll = std::chrono::duration<double>(device.capture->lastPreRoll()).count();
        return error;
    }
    case Verb::Pause:
        return device.capture->pause();
    case Verb::Stop:
        return device.capture->stop();
    case Verb::Save: {
        const uint32_t error = device.capture->save(command.fileName, answer);
        if (error == RECORDER_OK)
            lastSavedAudio = double(device.capture->lastHeard()) / sound::captureRate;
        const auto verdict = error == RECORDER_OK ? device.capture->lastSpeech() : std::nullopt;
        lastSpeech = verdict ? int(verdict->speech) : -1;
        lastSpeechShare = verdict ? verdict->share : 0;
        return error;
    }
    case Verb::Close:
        device.capture.reset();
        device.alias.clear();
        return RECORDER_OK;
    case Verb::Open:
        break;
    }
    return RECORDER_ERR_UNKNOWN_COMMAND;
}

// The error's text, or what a successful command answers (the saved name).
void reply(uint32_t error, const std::string &answer, char *buffer, uint32_t length) {
    if (!buffer || length == 0)
        return;
    const char *text = error ? sound::errorText(error) : answer.c_str();
    const std::size_t n = std::min<std::size_t>(std::strlen(text), length - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

} // namespace

extern "C" uint32_t mciSendStringA(const char *command, char *returnBuffer, uint32_t bufferLength,
                                   int32_t /*callback*/) {
    std::lock_guard<std::mutex> guard(callMutex);
    uint32_t error = RECORDER_ERR_UNKNOWN_COMMAND;
    std::string answer;
    if (command) {
        const auto parsed = sound::parseCommand(command);
        error = parsed.error ? parsed.error : run(parsed.command, answer);
    }
    reply(error, answer, returnBuffer, bufferLength);
    return error;
}

extern "C" void RecorderSetPreRoll(double seconds) {
    std::lock_guard<std::mutex> guard(callMutex);
    sound::PreRoll::instance().set(seconds);
}

extern "C" double RecorderLastPreRoll(void) {
    std::lock_guard<std::mutex> guard(callMutex);
    return lastPreRoll;
}

extern "C" double RecorderLastSavedAudio(void) {
    std::lock_guard<std::mutex> guard(callMutex);
    return lastSavedAudio;
}

extern "C" void RecorderSetSpeechCheck(int mode) {
    std::lock_guard<std::mutex> guard(callMutex);
    sound::setSpeechMode(mode == 1   ? sound::SpeechMode::Flag
                         : mode == 2 ? sound::SpeechMode::Withhold
                                     : sound::SpeechMode::Keep);
}

extern "C" int RecorderLastSpeech(double *share) {
    std::lock_guard<std::mutex> guard(callMutex);
    if (share)
        *share = lastSpeechShare;
    return lastSpeech;
}

extern "C" int RecorderRemoveWithheld(void (*said)(const char *name, void *context),
                                      void *context) {
    std::lock_guard<std::mutex> guard(callMutex);
    const auto removed = sound::removeWithheldLeftovers();
    if (said)
        for (const auto &name : removed)
            said(name.c_str(), context);
    return int(removed.size());
}
