#include "port_cause.h"

#include <cstdlib>

#include "comio.h"

namespace {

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
    switch (OPENCOMFAILURE()) {
    case COMIO_BAD_SPEC:
        return {"'" + spec + "' names no port (a number from 1 to 255)",
                "keine Schnittstellennummer",
                "„" + port + "“ ist keine Schnittstelle: eine Nummer von 1 bis 255"};
    case COMIO_NO_PERMISSION:
        return {where + ": no permission: join the group dialout (" + join + ", then log in again)",
                port + ": keine Berechtigung (dialout)",
                "Schnittstelle " + where +
                    ": keine Berechtigung. Abhilfe: der Gruppe dialout beitreten (" + join +
                    ") und neu anmelden."};
    case COMIO_BUSY:
        return {where + ": in use by another program", port + ": belegt",
                "Schnittstelle " + where + ": von einem anderen Programm belegt"};
    case COMIO_NOT_A_TERMINAL:
        return {where + ": not a serial port", port + ": keine serielle Schnittstelle",
                "Schnittstelle " + where + ": das ist keine serielle Schnittstelle"};
    case COMIO_NOT_SET_UP:
        return {where + ": refused 19200 baud, 8N1", port + ": Einstellung abgelehnt",
                "Schnittstelle " + where + ": 19200 Baud, 8N1 nicht einstellbar"};
    default:
        if (device.empty())
            return {port + ": no such device (no entry in the port directory, and no serial "
                           "port of that number)",
                    port + ": kein Gerät",
                    "Schnittstelle " + port +
                        ": kein Gerät (kein Eintrag im Schnittstellenverzeichnis und keine "
                        "serielle Schnittstelle dieser Nummer)"};
        return {where + ": no such device (unplugged?)", port + ": kein Gerät",
                "Schnittstelle " + where + ": Gerät nicht vorhanden (ausgesteckt?)"};
    }
}

PortCause MicrophoneCause() {
    return {"the audio input cannot be opened (is a sound server running?)",
            "Mikrofon: kein Eingang",
            "Mikrofon: der Toneingang lässt sich nicht öffnen (läuft ein Tonserver?)"};
}
