#include "assembly.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <sqlite3.h>

#include "defaults.h"
#include "exporter_settings.h"
#include "input_source.h"
#include "level_history.h"
#include "meter_settings.h"
#include "meters/serial_meter.h"
#include "metrics_exporter.h"
#include "microphone_meter.h"
#include "mqtt_exporter.h"
#include "platform_bindings.h"
#include "recorder.h"
#include "schema.h"
#include "store.h"
#include "wav_description.h"

namespace {

// With the microphone as the meter there is no port: the port's routines
// open and close the input, so "Open COM" and its message work as ever.
class MicrophoneLine : public SerialLine {
  public:
    explicit MicrophoneLine(meters::MicrophoneMeter &meter) : meter_(meter) {}
    int16_t OPENCOM(const std::string &) override { return meter_.Open() ? 1 : 0; }
    void CLOSECOM() override { meter_.Close(); }
    void DTR(int16_t) override {}
    void RTS(int16_t) override {}
    int16_t TIMEINIT() override { return 0; }
    void SENDBYTE(int16_t) override {}
    int16_t READBYTE() override { return -1; }

  private:
    meters::MicrophoneMeter &meter_;
};

// With pre-roll a recording's first sample was taken before the tick or the
// click that started it: that is the start everybody is told.
class FirstSampleStart : public Journal {
  public:
    explicit FirstSampleStart(Journal &next) : next_(next) {}
    void ReadingTaken(int64_t t, int16_t raw, double level) override {
        next_.ReadingTaken(t, raw, level);
    }
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override {
        // Known once the first "record" went through, as it has by now.
        earlierMs_ = int64_t(RecorderLastPreRoll() * 1000.0 + 0.5);
        next_.RecordingStarted(t - earlierMs_, file, trigger, threshold);
    }
    void RecordingPaused(int64_t t) override { next_.RecordingPaused(t); }
    void RecordingResumed(int64_t t) override { next_.RecordingResumed(t); }
    void RecordingEnded(const RecordingSummary &recording) override {
        RecordingSummary told = recording;
        told.started -= earlierMs_;
        next_.RecordingEnded(told);
    }
    void PortOpened(int64_t t, const std::string &spec, bool opened) override {
        next_.PortOpened(t, spec, opened);
    }
    void ThresholdChanged(int64_t t, int threshold) override {
        next_.ThresholdChanged(t, threshold);
    }

  private:
    Journal &next_;
    int64_t earlierMs_ = 0;
};

// Read before the record's writer starts: a missing database is no fault.
int HighestNumberInRecord(const std::string &directory) {
    std::string error;
    sqlite3 *db = store::OpenForReading(directory + "/" + store::kDatabaseName, error);
    int highest = 0;
    sqlite3_stmt *files = nullptr;
    if (db && sqlite3_prepare_v2(db, "SELECT file FROM recordings WHERE file GLOB 'Laerm-*.wav'",
                                 -1, &files, nullptr) == SQLITE_OK)
        while (sqlite3_step(files) == SQLITE_ROW)
            if (auto *file = reinterpret_cast<const char *>(sqlite3_column_text(files, 0)))
                highest = std::max(highest, RecordingNumber(file));
    sqlite3_finalize(files);
    sqlite3_close(db);
    return highest;
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// For measuring what the record costs: SCHALLWARTE_NO_STORE=1 keeps none.
bool RecordWanted() {
    const char *off = std::getenv("SCHALLWARTE_NO_STORE");
    return !(off && std::strcmp(off, "1") == 0);
}

} // namespace

struct Assembly::Parts {
    SystemClock clock;
    MmsoundMedia media;
    ComioLine comio;
    std::unique_ptr<SerialMeter> serialMeter;
    std::unique_ptr<meters::InputSource> input;
    std::unique_ptr<meters::MicrophoneMeter> microphone;
    std::unique_ptr<MicrophoneLine> microphoneLine;
    std::unique_ptr<store::Store> record;
    std::unique_ptr<exporters::MqttExporter> mqtt;
    std::unique_ptr<exporters::MetricsExporter> metrics;
    std::unique_ptr<FirstSampleStart> events;

    SerialLine &serial() {
        return microphoneLine ? static_cast<SerialLine &>(*microphoneLine) : comio;
    }
    Meter &meter() { return microphone ? static_cast<Meter &>(*microphone) : *serialMeter; }
};

Assembly::Assembly(settings::Settings &file, const std::string &directory, std::ostream &messages,
                   Say say)
    : parts_(std::make_unique<Parts>()) {
    Parts &p = *parts_;
    p.events = std::make_unique<FirstSampleStart>(journal_);
    // Keys that the report and the other mode read: known here too, so no
    // message calls them unknown (their values are checked where used).
    for (auto [section, key] : {std::pair{"report", "location"},
                                {"report", "instrument"},
                                {"report", "calibration"},
                                {"assessment", "area"},
                                {"assessment", "mode"},
                                {"assessment", "venue_correction"},
                                {"meter", "port"},
                                {"trigger", "threshold"},
                                {"storage", "directory"},
                                {"storage", "min_free_mb"},
                                {"desktop", "tray"},
                                {"desktop", "notifications"}})
        file.Text(section, key, "");
    // The buffer fills from now on; 0 keeps the input closed between recordings.
    RecorderSetPreRoll(file.Number("recording", "pre_roll", 0, 0, 30));
    const auto meter = meters::ReadMeterSettings(file, messages);
    if (meter.source == meters::MeterSource::Microphone) {
        p.input = std::make_unique<meters::InputSource>();
        p.microphone = std::make_unique<meters::MicrophoneMeter>(
            *p.input, meter.calibrated ? meter.calibration : meters::kDefaultCalibration);
        p.microphoneLine = std::make_unique<MicrophoneLine>(*p.microphone);
    } else {
        p.serialMeter = std::make_unique<SerialMeter>(p.comio);
    }

    const auto mqtt = exporters::ReadMqttConfig(file, messages);
    const auto metrics = exporters::ReadMetricsConfig(file, messages);
    if (!metrics.listen.empty())
        p.metrics = std::make_unique<exporters::MetricsExporter>(metrics, messages);

    if (RecordWanted()) {
        exporters::MetricsExporter *counted = p.metrics.get();
        auto told = [say, counted](const std::string &line) {
            if (counted && line.find("not being kept") != std::string::npos)
                counted->StoreErrorOccurred();
            if (say)
                say(line);
        };
        highestRecorded_ = HighestNumberInRecord(directory);
        p.record = std::make_unique<store::Store>(
            directory, store::RunInfo{p.clock.NowMs(), HostName(), int(getpid())},
            SetRecordingDescription, told);
        journal_.Add(*p.record);
    }
    if (!mqtt.host.empty()) {
        p.mqtt = std::make_unique<exporters::MqttExporter>(mqtt, messages);
        journal_.Add(*p.mqtt);
    }
    if (p.metrics)
        journal_.Add(*p.metrics);
}

Assembly::~Assembly() = default;

Journal &Assembly::Events() {
    return *parts_->events;
}

SerialLine &Assembly::Serial() {
    return parts_->serial();
}
Multimedia &Assembly::Media() {
    return parts_->media;
}
Meter &Assembly::TheMeter() {
    return parts_->meter();
}
Clock &Assembly::Time() {
    return parts_->clock;
}
bool Assembly::UsesMicrophone() const {
    return parts_->microphone != nullptr;
}
PortCause Assembly::WhyPortFailed(const std::string &spec) const {
    return UsesMicrophone() ? MicrophoneCause() : SerialPortCause(spec);
}
const store::Store *Assembly::Record() const {
    return parts_->record.get();
}
void Assembly::Close() {
    if (parts_->record)
        parts_->record->Close(parts_->clock.NowMs());
}
