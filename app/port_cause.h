// Why the meter's port did not open, in words for the log and for the
// window's notice line and tooltip, in the user's language. The message box itself says
// only "Schnittstelle nicht verfügbar", as it always has.
#pragma once

#include <string>

struct PortCause {
    std::string log;    // "/dev/ttyUSB0: no permission: join the group dialout (...)"
    std::string line;   // the notice line: "COM1: no permission (dialout)"
    std::string detail; // the tooltip: the same with the device and what to do
};

// After a failed OPENCOM of spec ("COM1:19200,N,8,1") on the serial port library.
PortCause SerialPortCause(const std::string &spec);

// After the microphone's input did not open.
PortCause MicrophoneCause();
