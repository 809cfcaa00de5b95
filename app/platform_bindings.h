// The core's seams bound to the serial-port library and the sound library.
#pragma once

#include "devices.h"

class ComioLine : public SerialLine {
  public:
    int16_t OPENCOM(const std::string &port) override;
    void CLOSECOM() override;
    void DTR(int16_t on) override;
    void RTS(int16_t on) override;
    int16_t TIMEINIT() override;
    void SENDBYTE(int16_t value) override;
    int16_t READBYTE() override;
};

class MmsoundMedia : public Multimedia {
  public:
    uint32_t mciSendStringA(const std::string &command, char *returnBuffer, uint32_t bufferLength,
                            int32_t callback) override;
    bool sndPlaySoundA(const std::string &fileName, uint32_t flags) override;
    SpeechCheck LastRecordingSpeech() override;
    // [recording] speech as RecorderSetSpeechCheck takes it: 0 keep, 1 flag, 2 withhold.
    void SetSpeechCheck(int mode);

  private:
    int speechMode_ = 0;
};

// The working directory's file system, as statvfs sees it.
class WorkingDirectoryDisk : public Disk {
  public:
    std::optional<uint64_t> FreeBytes() override;
};
