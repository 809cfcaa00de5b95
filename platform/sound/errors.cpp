#include "errors.h"

#include "recorder.h"

namespace sound {

const char *errorText(uint32_t code) {
    switch (code) {
    case RECORDER_OK:
        return "";
    case RECORDER_ERR_UNKNOWN_COMMAND:
        return "unrecognised command";
    case RECORDER_ERR_BAD_DEVICE_TYPE:
        return "unsupported device type";
    case RECORDER_ERR_MISSING_PARAMETER:
        return "missing parameter";
    case RECORDER_ERR_EXTRA_PARAMETER:
        return "unexpected extra words";
    case RECORDER_ERR_BAD_NAME:
        return "invalid alias or file name";
    case RECORDER_ERR_NOT_OPEN:
        return "device not open";
    case RECORDER_ERR_ALIAS_IN_USE:
        return "a device is already open";
    case RECORDER_ERR_NOTHING_RECORDED:
        return "nothing recorded";
    case RECORDER_ERR_NO_SERVER:
        return "sound server not available";
    case RECORDER_ERR_NO_INPUT:
        return "no audio input available";
    case RECORDER_ERR_CANNOT_WRITE:
        return "cannot write file";
    case RECORDER_ERR_RECORDING_LOST:
        return "recording ended by a fault";
    default:
        return "unknown error";
    }
}

} // namespace sound
