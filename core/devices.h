// The seams between the core and the outside: the window's controls, the
// meter's serial line and the multimedia services. The program binds them to
// the real window and libraries; tests bind them to fakes.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char *kPauseCaption = "Aufnahme Pause";
inline constexpr const char *kResumeCaption = "Aufnahme Weiter";
inline constexpr const char *kPortMessage = "Schnittstelle nicht verfügbar";
inline constexpr const char *kAppName = "Schallwarte";

// The four recording buttons, Command1 to Command4.
enum class RecordingButton { Command1, Command2, Command3, Command4 };

// The window's controls as the core reads and writes them. Texts are UTF-8.
class Form {
  public:
    virtual ~Form() = default;
    virtual std::string Text1Text() = 0;
    virtual void SetText2Text(const std::string &text) = 0;
    virtual void SetForm1Caption(const std::string &text) = 0;
    virtual int HScroll1Value() = 0;
    virtual void SetLabel1Caption(const std::string &text) = 0;
    virtual std::string Command2Caption() = 0;
    virtual void SetCommand2Caption(const std::string &text) = 0;
    virtual void SetButtonEnabled(RecordingButton button, bool enabled) = 0;
    virtual bool ButtonEnabled(RecordingButton button) = 0;
    // Modal box with an OK button, no icon, titled with the program's name;
    // returns when the user has closed it.
    virtual void ShowMessage(const std::string &text) = 0;
};

// The serial-port library's routines, one to one.
class SerialLine {
  public:
    virtual ~SerialLine() = default;
    virtual int16_t OPENCOM(const std::string &spec) = 0;
    virtual void CLOSECOM() = 0;
    virtual void DTR(int16_t on) = 0;
    virtual void RTS(int16_t on) = 0;
    virtual int16_t TIMEINIT() = 0;
    virtual void SENDBYTE(int16_t value) = 0;
    virtual int16_t READBYTE() = 0;
};

// The recorder's command strings and the player, one to one.
class Multimedia {
  public:
    virtual ~Multimedia() = default;
    virtual uint32_t mciSendStringA(const std::string &command, char *returnBuffer,
                                    uint32_t bufferLength, int32_t callback) = 0;
    virtual bool sndPlaySoundA(const std::string &fileName, uint32_t flags) = 0;
};
