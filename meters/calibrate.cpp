#include "calibrate.h"

#include "input_source.h"
#include "level_meter.h"
#include "messages.h"
#include "meter_settings.h"
#include "settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

namespace meters {
namespace {

using messages::Format;

constexpr const char *kUsage =
    N_("usage: schallwarte calibrate --reference DB [--seconds N]\n"
       "       schallwarte calibrate --check DB [--seconds N]   (measures, keeps the offset)\n");
constexpr int kMaxSeconds = 600;
// Below this the input carries no signal worth calibrating on.
constexpr double kSilenceDbfs = -70;
constexpr auto kSlice = std::chrono::milliseconds(500);

struct Request {
    double reference = 0;
    int seconds = 10;
    bool check = false;
};

std::string Decibels(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::optional<double> ParseNumber(const std::string &text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads the arguments; on a fault names it on err and returns nothing.
std::optional<Request> ParseArguments(const std::vector<std::string> &args, std::ostream &err) {
    Request request;
    bool haveReference = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &name = args[i];
        if (name != "--reference" && name != "--check" && name != "--seconds") {
            err << Format(_("schallwarte calibrate: unknown argument %s\n"), name.c_str())
                << _(kUsage);
            return std::nullopt;
        }
        if (i + 1 == args.size()) {
            err << Format(_("schallwarte calibrate: %s needs a value\n"), name.c_str())
                << _(kUsage);
            return std::nullopt;
        }
        const std::string &text = args[++i];
        const std::optional<double> value = ParseNumber(text);
        if (name == "--reference" || name == "--check") {
            if (haveReference) {
                err << _("schallwarte calibrate: one of --reference and --check, once\n")
                    << _(kUsage);
                return std::nullopt;
            }
            request.check = name == "--check";
            if (!value || *value < kMinReference || *value > kMaxReference) {
                err << Format(_("schallwarte calibrate: %s %s: not a level from %g to %g dB\n"),
                              name.c_str(), text.c_str(), kMinReference, kMaxReference);
                return std::nullopt;
            }
            request.reference = *value;
            haveReference = true;
        } else {
            if (!value || *value != std::floor(*value) || *value < 1 || *value > kMaxSeconds) {
                err << Format(_("schallwarte calibrate: --seconds %s: not a whole number of "
                                "seconds from 1 to %d\n"),
                              text.c_str(), kMaxSeconds);
                return std::nullopt;
            }
            request.seconds = static_cast<int>(*value);
        }
    }
    if (!haveReference) {
        err << _("schallwarte calibrate: --reference or --check is missing\n") << _(kUsage);
        return std::nullopt;
    }
    return request;
}

struct Measurement {
    int64_t samples = 0;
    double laeqDbfs = -std::numeric_limits<double>::infinity();
    double quietestTick = std::numeric_limits<double>::infinity();
    double loudestTick = -std::numeric_limits<double>::infinity();
};

// Averages the input's energy over the given time, tick by tick.
Measurement Measure(LevelMeter &levels, int seconds) {
    Measurement result;
    double energy = 0;
    auto next = std::chrono::steady_clock::now();
    for (int slice = 0; slice < seconds * 2; ++slice) {
        next += kSlice;
        std::this_thread::sleep_until(next);
        const TickLevel tick = levels.TakeTick();
        if (!tick.HasInput())
            continue;
        energy += static_cast<double>(tick.samples) * std::pow(10, tick.laeqDbfs / 10);
        result.samples += tick.samples;
        result.quietestTick = std::min(result.quietestTick, tick.laeqDbfs);
        result.loudestTick = std::max(result.loudestTick, tick.laeqDbfs);
    }
    if (result.samples > 0 && energy > 0)
        result.laeqDbfs = 10 * std::log10(energy / static_cast<double>(result.samples));
    return result;
}

// Names what makes a measurement unfit to calibrate on; empty when fit.
std::string Unfit(const Measurement &measured, int seconds) {
    if (measured.samples == 0)
        return Format(_("no sound came from the input in %d s"), seconds);
    const double got = static_cast<double>(measured.samples) / kSampleRate;
    if (got < 0.8 * seconds)
        return Format(_("the input delivered only %s s of %d s; measure again"),
                      Decibels(got).c_str(), seconds);
    if (!(measured.laeqDbfs >= kSilenceDbfs))
        return Format(
            _("no signal: the input reads %s dBFS, below %s dBFS; is the calibrator on "
              "the microphone and the input not muted?"),
            (std::isfinite(measured.laeqDbfs) ? Decibels(measured.laeqDbfs) : "-inf").c_str(),
            Decibels(kSilenceDbfs).c_str());
    return {};
}

} // namespace

int Calibrate(const std::vector<std::string> &args, SampleSource &source,
              const std::string &settingsPath, std::ostream &out, std::ostream &err,
              const CalibrationRecord &record) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        out << _(kUsage);
        return 0;
    }
    const std::optional<Request> request = ParseArguments(args, err);
    if (!request)
        return 2;
    if (settingsPath.empty()) {
        err << _("schallwarte calibrate: no settings file: neither XDG_CONFIG_HOME nor HOME is "
                 "set\n");
        return 1;
    }
    std::ostringstream loaded;
    settings::Settings file = settings::Settings::Load(settingsPath, loaded);
    if (!file.Unreadable().empty()) {
        err << Format(_("schallwarte calibrate: %s cannot be read (%s); nothing measured, nothing "
                        "stored\n"),
                      settingsPath.c_str(), file.Unreadable().c_str());
        return 1;
    }
    err << loaded.str();
    const MeterSettings old = ReadMeterSettings(file);

    LevelMeter levels;
    if (!source.Open(levels)) {
        if (const std::string why = source.Error(); !why.empty())
            err << Format(_("schallwarte calibrate: the audio input cannot be opened (%s)\n"),
                          why.c_str());
        else
            err << _("schallwarte calibrate: the audio input cannot be opened\n");
        return 1;
    }
    out << Format(_("Measuring the input for %d s ...\n"), request->seconds) << std::flush;
    const Measurement measured = Measure(levels, request->seconds);
    source.Close();

    if (const std::string why = Unfit(measured, request->seconds); !why.empty()) {
        err << Format(_("schallwarte calibrate: %s; the calibration stays as it was\n"),
                      why.c_str());
        return 1;
    }
    CalibrationResult result;
    result.check = request->check;
    result.input = "microphone: default";
    result.reference = request->reference;
    result.oldOffset = old.calibration;
    result.measured = measured.laeqDbfs + old.calibration;
    result.deviation = result.measured - request->reference;
    if (request->check) {
        result.newOffset = old.calibration;
        std::string error;
        const bool kept = !record || record(result, error);
        char sign[48];
        std::snprintf(sign, sizeof sign, "%+.2f", result.deviation);
        // TRANSLATORS: measured, the offset, "(the default...)" or nothing, the reference, +0.12
        out << Format(_("Measured %s dB(A) with the offset %s dB%s for %s dB(A): %s dB.\n"),
                      Decibels(result.measured).c_str(), Decibels(old.calibration).c_str(),
                      old.calibrated ? "" : _(" (the default, not calibrated)"),
                      Decibels(request->reference).c_str(), sign);
        if (std::abs(result.deviation) > 0.5)
            out << Format(_("The deviation is more than 0.5 dB: calibrate again (--reference "
                            "%s).\n"),
                          Decibels(request->reference).c_str());
        if (!kept) {
            err << Format(_("schallwarte calibrate: the check was not kept in the record: %s\n"),
                          error.c_str());
            return 1;
        }
        return 0;
    }
    const double offset = request->reference - measured.laeqDbfs;
    result.newOffset = offset;
    if (offset < kMinCalibration || offset > kMaxCalibration) {
        err << Format(_("schallwarte calibrate: an offset of %s dB is outside %g to %g dB; the "
                        "calibration stays as it was\n"),
                      Decibels(offset).c_str(), kMinCalibration, kMaxCalibration);
        return 1;
    }
    std::string error;
    // Both at once: never an offset beside the reference of another.
    if (!settings::Store(settingsPath,
                         {{"meter", "calibration", Decibels(offset)},
                          {"meter", "calibration_reference", Decibels(request->reference)}},
                         error)) {
        err << "schallwarte calibrate: " << error << "\n";
        return 1;
    }
    if (record && !record(result, error))
        err << Format(_("schallwarte calibrate: the calibration is stored in the settings file "
                        "but not kept in the record: %s\n"),
                      error.c_str());
    out << Format(_("Measured LAeq %s dBFS over %s s (half seconds from %s to %s dBFS) for %s "
                    "dB(A).\n"),
                  Decibels(measured.laeqDbfs).c_str(),
                  Decibels(static_cast<double>(measured.samples) / kSampleRate).c_str(),
                  Decibels(measured.quietestTick).c_str(), Decibels(measured.loudestTick).c_str(),
                  Decibels(request->reference).c_str());
    out << Format(_("Old offset: %s dB%s\n"), Decibels(old.calibration).c_str(),
                  old.calibrated ? "" : _(" (the default, not calibrated)"));
    out << Format(_("New offset: %s dB, stored as [meter] calibration in %s\n"),
                  Decibels(offset).c_str(), settingsPath.c_str());
    if (measured.loudestTick - measured.quietestTick > 1)
        out << Format(_("Note: the level varied by %s dB while measuring; a calibrator's tone is "
                        "steady. Calibrate again if it was disturbed.\n"),
                      Decibels(measured.loudestTick - measured.quietestTick).c_str());
    if (measured.loudestTick > -3)
        out << _("Note: the input came close to full scale and may have clipped; lower the input "
                 "gain and calibrate again.\n");
    if (old.source != MeterSource::Microphone)
        out << _("The program reads the microphone once [meter] source = microphone is set.\n");
    return 0;
}

int CalibrateCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
                     const CalibrationRecord &record) {
    InputSource microphone;
    return Calibrate(args, microphone, settings::DefaultPath(), out, err, record);
}

} // namespace meters
