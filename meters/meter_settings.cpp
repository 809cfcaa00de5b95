#include "meter_settings.h"

namespace meters {
namespace {
constexpr MeterSource kSources[] = {
    MeterSource::Serial, MeterSource::Microphone, MeterSource::Dt885x, MeterSource::Pce322a,
    MeterSource::Sl814,  MeterSource::Nsrt,       MeterSource::Gm1356};
} // namespace

const char *SourceName(MeterSource source) {
    switch (source) {
    case MeterSource::Serial:
        return "serial";
    case MeterSource::Microphone:
        return "microphone";
    case MeterSource::Dt885x:
        return "dt885x";
    case MeterSource::Pce322a:
        return "pce322a";
    case MeterSource::Sl814:
        return "sl814";
    case MeterSource::Nsrt:
        return "nsrt";
    case MeterSource::Gm1356:
        return "gm1356";
    }
    return "serial";
}

MeterSettings ReadMeterSettings(settings::Settings &file) {
    MeterSettings meter;
    const std::string source = file.Text("meter", "source");
    for (MeterSource candidate : kSources)
        if (source == SourceName(candidate))
            meter.source = candidate;
    meter.calibrated =
        file.IsSet("meter", "calibration") && !file.Text("meter", "calibration").empty();
    meter.calibration = file.Number("meter", "calibration");
    if (file.IsSet("meter", "calibration_reference") &&
        !file.Text("meter", "calibration_reference").empty())
        meter.reference = file.Number("meter", "calibration_reference");
    return meter;
}

} // namespace meters
