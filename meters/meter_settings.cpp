#include "meter_settings.h"

#include "microphone_meter.h"

namespace meters {

MeterSettings ReadMeterSettings(settings::Settings &file, std::ostream &messages) {
    MeterSettings meter;
    const std::string source = file.Text("meter", "source", "serial");
    if (source == "microphone")
        meter.source = MeterSource::Microphone;
    else if (source != "serial")
        messages << file.Where("meter", "source") << ": [meter] source = " << source
                 << ": not serial or microphone; using serial\n";
    meter.calibrated = !file.Text("meter", "calibration", "").empty();
    meter.calibration =
        file.Number("meter", "calibration", kDefaultCalibration, kMinCalibration, kMaxCalibration);
    if (!file.Text("meter", "calibration_reference", "").empty())
        meter.reference =
            file.Number("meter", "calibration_reference", 94, kMinReference, kMaxReference);
    return meter;
}

} // namespace meters
