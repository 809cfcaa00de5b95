#include "port_cause.h"

#include <cstdlib>

#include "comio.h"
#include "messages.h"

namespace {

using messages::Format;

// "COM1" of "COM1:19200,N,8,1".
std::string PortName(const std::string &spec) {
    return spec.substr(0, spec.find(':'));
}

std::string UserName() {
    const char *user = std::getenv("USER");
    return user && *user ? user : "NAME";
}

} // namespace

PortCause SerialPortCause(const std::string &spec) {
    const std::string port = PortName(spec), device = OPENCOMDEVICE();
    const std::string where = device.empty() ? port : port + " (" + device + ")";
    const std::string join = "sudo adduser " + UserName() + " dialout";
    const char *p = port.c_str(), *w = where.c_str();
    switch (OPENCOMFAILURE()) {
    case COMIO_BAD_SPEC:
        return {Format(_("'%s' names no port (a number from 1 to 255)"), spec.c_str()),
                _("no port number"), Format(_("“%s” is no port: a number from 1 to 255"), p)};
    case COMIO_NO_PERMISSION:
        return {Format(_("%s: no permission: join the group dialout (%s, then log in again)"), w,
                       join.c_str()),
                Format(_("%s: no permission (dialout)"), p),
                Format(_("Port %s: no permission. Remedy: join the group dialout (%s) and log "
                         "in again."),
                       w, join.c_str())};
    case COMIO_BUSY:
        return {Format(_("%s: in use by another program"), w), Format(_("%s: in use"), p),
                Format(_("Port %s: in use by another program"), w)};
    case COMIO_NOT_A_TERMINAL:
        return {Format(_("%s: not a serial port"), w), Format(_("%s: not a serial port"), p),
                Format(_("Port %s: that is not a serial port"), w)};
    case COMIO_NOT_SET_UP:
        return {Format(_("%s: refused 19200 baud, 8N1"), w), Format(_("%s: settings refused"), p),
                Format(_("Port %s: 19200 baud, 8N1 cannot be set"), w)};
    default:
        if (device.empty())
            return {Format(_("%s: no such device (no entry in the port directory, and no serial "
                             "port of that number)"),
                           p),
                    Format(_("%s: no device"), p),
                    Format(_("Port %s: no device (no entry in the port directory and no serial "
                             "port of that number)"),
                           p)};
        return {Format(_("%s: no such device (unplugged?)"), w), Format(_("%s: no device"), p),
                Format(_("Port %s: device not present (unplugged?)"), w)};
    }
}

PortCause MicrophoneCause() {
    return {_("the audio input cannot be opened (is a sound server running?)"),
            _("Microphone: no input"),
            _("Microphone: the audio input cannot be opened (is a sound server running?)")};
}
