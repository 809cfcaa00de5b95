#include "meter_settings.h"

#include "microphone_meter.h"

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

MeterSettings ReadMeterSettings(settings::Settings &file, std::ostream &messages) {
    MeterSettings meter;
    const std::string source = file.Text("meter", "source", "serial");
    bool known = false;
    for (MeterSource candidate : kSources)
        if (source == SourceName(candidate)) {
            meter.source = candidate;
            known = true;
        }
    if (!known)
        messages << file.Where("meter", "source") << ": [meter] source = " << source
                 << ": not serial, microphone, dt885x, pce322a, sl814, nsrt or gm1356; using "
                    "serial\n";
    meter.calibrated = !file.Text("meter", "calibration", "").empty();
    meter.calibration =
        file.Number("meter", "calibration", kDefaultCalibration, kMinCalibration, kMaxCalibration);
    if (!file.Text("meter", "calibration_reference", "").empty())
        meter.reference =
            file.Number("meter", "calibration_reference", 94, kMinReference, kMaxReference);
    return meter;
}

} // namespace meters
