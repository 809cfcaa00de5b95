#include "platform_bindings.h"

#include "comio.h"
#include "player.h"
#include "recorder.h"

#include <sys/statvfs.h>

// The texts are UTF-8 throughout, which is this system's 8-bit code page.

int16_t ComioLine::OPENCOM(const std::string &port) {
    return ::OPENCOM(port.c_str());
}
void ComioLine::CLOSECOM() {
    ::CLOSECOM();
}
void ComioLine::DTR(int16_t on) {
    ::DTR(on);
}
void ComioLine::RTS(int16_t on) {
    ::RTS(on);
}
int16_t ComioLine::TIMEINIT() {
    return ::TIMEINIT();
}
void ComioLine::SENDBYTE(int16_t value) {
    ::SENDBYTE(value);
}
int16_t ComioLine::READBYTE() {
    return ::READBYTE();
}

uint32_t MmsoundMedia::mciSendStringA(const std::string &command, char *returnBuffer,
                                      uint32_t bufferLength, int32_t callback) {
    return ::mciSendStringA(command.c_str(), returnBuffer, bufferLength, callback);
}

bool MmsoundMedia::sndPlaySoundA(const std::string &fileName, uint32_t flags) {
    return ::sndPlaySoundA(fileName.c_str(), flags) != 0;
}

Multimedia::SpeechCheck MmsoundMedia::LastRecordingSpeech() {
    SpeechCheck check;
    const int speech = RecorderLastSpeech(&check.share);
    check.checked = speech >= 0;
    check.speech = speech == 1;
    check.withhold = speechMode_ == 2;
    return check;
}

void MmsoundMedia::SetSpeechCheck(int mode) {
    speechMode_ = mode;
    RecorderSetSpeechCheck(mode);
}

std::optional<uint64_t> WorkingDirectoryDisk::FreeBytes() {
    struct statvfs fs;
    if (statvfs(".", &fs) != 0)
        return std::nullopt;
    // f_bavail: what an ordinary user may still write.
    return uint64_t(fs.f_bavail) * fs.f_frsize;
}
