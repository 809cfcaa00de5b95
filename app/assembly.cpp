#include "assembly.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <sys/timex.h>
#include <unistd.h>

#include <sqlite3.h>

#include "defaults.h"
#include "dt885x.h"
#include "exporter_settings.h"
#include "gm1356.h"
#include "input_source.h"
#include "level_history.h"
#include "messages.h"
#include "meter_settings.h"
#include "metrics_exporter.h"
#include "microphone_meter.h"
#include "mqtt_exporter.h"
#include "nsrt.h"
#include "pce322a.h"
#include "platform_bindings.h"
#include "recorder.h"
#include "schema.h"
#include "serial_meter.h"
#include "sl814.h"
#include "store.h"
#include "time_text.h"
#include "wav_description.h"

namespace {

// The microphone's reopen, while the input is lost, runs on a thread of its
// own: only the first open, at start, is waited for, and the tick after a
// reopen has succeeded finds the input open. The tick never waits for a
// sound server that does not answer.
class ReopenInBackground : public Meter {
  public:
    explicit ReopenInBackground(meters::MicrophoneMeter &meter) : meter_(meter) {}
    ~ReopenInBackground() override { Settle(); }
    std::string Kind() const override { return meter_.Kind(); }
    bool Open(const std::string &port) override {
        if (!started_) {
            started_ = true;
            const bool opened = meter_.Open(port);
            problem_ = meter_.Problem();
            return opened;
        }
        if (opening_.valid()) {
            if (opening_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false; // still trying
            const auto [opened, problem] = opening_.get();
            problem_ = problem;
            if (opened)
                return true;
        }
        opening_ = std::async(std::launch::async, [this, port] {
            const bool opened = meter_.Open(port);
            return std::pair{opened, meter_.Problem()};
        });
        return false;
    }
    void Close() override {
        Settle();
        meter_.Close();
    }
    std::string Line() const override { return meter_.Line(); }
    Reading Poll() override { return meter_.Poll(); }
    std::string Problem() const override { return problem_; }
    void Opened(bool startingUp) override { meter_.Opened(startingUp); }

  private:
    void Settle() {
        if (opening_.valid())
            opening_.wait();
    }

    meters::MicrophoneMeter &meter_;
    bool started_ = false;
    std::future<std::pair<bool, std::string>> opening_;
    std::string problem_;
};

// With pre-roll a recording's first sample was taken before the tick or the
// click that started it: that is the start everybody is told, and the
// recording's figures count the readings from there on too.
class FirstSampleStart : public Journal {
  public:
    explicit FirstSampleStart(Journal &next) : next_(next) {}
    void ReadingTaken(int64_t t, const Reading &reading) override {
        next_.ReadingTaken(t, reading);
        // The core counts a recording's readings from its start; those of
        // the pre-roll before it are kept here, as far back as it reaches.
        while (!recent_.empty() && recent_.front().t < t - kKeptMs)
            recent_.pop_front();
        if (Measuring(reading))
            recent_.push_back({t, *reading.level});
    }
    void SecondMeasured(const SecondFigures &second) override { next_.SecondMeasured(second); }
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override {
        // Known once the first "record" went through, as it has by now.
        earlierMs_ = int64_t(RecorderLastPreRoll() * 1000.0 + 0.5);
        // The readings of the pre-roll: from the first sample up to the tick
        // or click, which the core counts from.
        preRoll_ = {};
        for (const Kept &kept : recent_) {
            if (kept.t < t - earlierMs_ || kept.t >= t)
                continue;
            preRoll_.lmax =
                preRoll_.readings == 0 ? kept.level : std::max(preRoll_.lmax, kept.level);
            preRoll_.energy += std::pow(10.0, kept.level / 10);
            ++preRoll_.readings;
        }
        next_.RecordingStarted(t - earlierMs_, file, trigger, threshold);
    }
    void RecordingPaused(int64_t t) override { next_.RecordingPaused(t); }
    void RecordingResumed(int64_t t) override { next_.RecordingResumed(t); }
    void RecordingEnded(const RecordingSummary &recording) override {
        RecordingSummary told = recording;
        told.started -= earlierMs_;
        if (preRoll_.readings > 0) {
            const double energy =
                (told.readings > 0 ? told.readings * std::pow(10.0, told.laeq / 10) : 0) +
                preRoll_.energy;
            told.lmax = told.readings > 0 ? std::max(told.lmax, preRoll_.lmax) : preRoll_.lmax;
            told.readings += preRoll_.readings;
            told.laeq = 10 * std::log10(energy / told.readings);
        }
        // Known once the save went through, as it has by now.
        told.silent = told.saved && RecorderLastSavedAudio() == 0;
        next_.RecordingEnded(told);
    }
    void PortOpened(int64_t t, const std::string &spec, bool opened) override {
        next_.PortOpened(t, spec, opened);
    }
    void ThresholdChanged(int64_t t, int threshold) override {
        next_.ThresholdChanged(t, threshold);
    }

  private:
    struct Kept {
        int64_t t;
        double level;
    };
    struct Tally {
        double lmax = 0, energy = 0;
        int readings = 0;
    };
    // The longest pre-roll and a tick.
    static constexpr int64_t kKeptMs = 31'000;

    Journal &next_;
    int64_t earlierMs_ = 0;
    std::deque<Kept> recent_;
    Tally preRoll_;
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

// [recording] speech: keep, flag or withhold.
int SpeechCheckOf(settings::Settings &file) {
    const std::string value = file.Text("recording", "speech");
    return value == "keep" ? 0 : value == "withhold" ? 2 : 1;
}

// What a run killed while keeping or saving a recording to be withheld left.
void RemoveWithheldLeftovers(std::ostream &messages) {
    RecorderRemoveWithheld(
        [](const char *name, void *context) {
            *static_cast<std::ostream *>(context) << messages::Format(
                _("removed %s: a recording with speech to be withheld, left by an earlier run\n"),
                name);
        },
        &messages);
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// For measuring what the record costs: SCHALLWARTE_NO_STORE=1 keeps none.
bool Off(const char *variable) {
    const char *off = std::getenv(variable);
    return off && std::strcmp(off, "1") == 0;
}

bool RecordWanted() {
    return !Off("SCHALLWARTE_NO_STORE");
}

// The meters that speak their own wire format on their own line.
std::unique_ptr<Meter> MakeFamilyMeter(meters::MeterSource source) {
    switch (source) {
    case meters::MeterSource::Dt885x:
        return std::make_unique<meters::Dt885xMeter>();
    case meters::MeterSource::Pce322a:
        return std::make_unique<meters::Pce322aMeter>();
    case meters::MeterSource::Sl814:
        return std::make_unique<meters::Sl814Meter>();
    case meters::MeterSource::Nsrt:
        return std::make_unique<meters::NsrtMeter>();
    case meters::MeterSource::Gm1356:
        return std::make_unique<meters::Gm1356Meter>();
    default:
        return nullptr;
    }
}

} // namespace

struct Assembly::Parts {
    SystemClock clock;
    MmsoundMedia media;
    ComioLine comio;
    std::unique_ptr<SerialMeter> serialMeter;
    std::unique_ptr<meters::InputSource> input;
    std::unique_ptr<meters::MicrophoneMeter> microphone;
    std::unique_ptr<ReopenInBackground> reopening; // of the microphone, gone before it
    std::unique_ptr<Meter> family;                 // one of the data-logging meters
    std::unique_ptr<store::Store> record;
    std::unique_ptr<exporters::MqttExporter> mqtt;
    std::atomic<exporters::MqttExporter *> chainTo{nullptr}; // set once mqtt is made
    std::unique_ptr<exporters::MetricsExporter> metrics;
    std::unique_ptr<FirstSampleStart> events;

    SerialLine &serial() { return comio; }
    Meter &meter() {
        if (family)
            return *family;
        return reopening ? static_cast<Meter &>(*reopening) : *serialMeter;
    }
};

Assembly::Assembly(settings::Settings &file, const std::string &directory, std::ostream &messages,
                   Say say)
    : parts_(std::make_unique<Parts>()) {
    Parts &p = *parts_;
    p.events = std::make_unique<FirstSampleStart>(journal_);
    // Said now, not at the first recording that cannot be saved.
    if (access(directory.c_str(), W_OK | X_OK) != 0)
        messages << messages::Format(_("schallwarte: cannot write in %s (%s): no recording and no "
                                       "record can be kept there\n"),
                                     directory.c_str(), std::strerror(errno))
                 << std::flush;
    // The buffer fills from now on; 0 keeps the input closed between recordings.
    RecorderSetPreRoll(file.Number("recording", "pre_roll"));
    p.media.SetSpeechCheck(SpeechCheckOf(file));
    RemoveWithheldLeftovers(messages);
    const auto meter = meters::ReadMeterSettings(file);
    store::RunInfo run{p.clock.NowMs(), HostName(), int(getpid())};
    run.chained = !Off("SCHALLWARTE_NO_CHAIN"); // for measuring only
    // Whether the kernel's clock is synchronised (NTP) and how far off it may be.
    timex clock{};
    if (const int state = adjtimex(&clock); state >= 0) {
        run.clockSynced = state != TIME_ERROR;
        run.clockErrorMs = double(clock.maxerror) / 1000;
    }
    if (meter.source == meters::MeterSource::Microphone) {
        run.meter = "microphone";
        run.calibration = meter.calibrated ? meter.calibration : meters::kDefaultCalibration;
        run.calibrationSource = !meter.calibrated ? store::CalibrationSource::Default
                                : meter.reference ? store::CalibrationSource::Calibrate
                                                  : store::CalibrationSource::Settings;
        run.calibrationReference = meter.calibrated ? meter.reference : std::nullopt;
        p.input = std::make_unique<meters::InputSource>();
        // Each second of audio measured goes to the record on the capture thread.
        Journal *events = p.events.get();
        p.microphone = std::make_unique<meters::MicrophoneMeter>(
            *p.input, meter.calibrated ? meter.calibration : meters::kDefaultCalibration, "default",
            [events](const SecondFigures &second) { events->SecondMeasured(second); });
        p.reopening = std::make_unique<ReopenInBackground>(*p.microphone);
    } else if (meter.source == meters::MeterSource::Serial) {
        p.serialMeter = std::make_unique<SerialMeter>(p.comio);
    } else {
        p.family = MakeFamilyMeter(meter.source);
    }

    const auto mqtt = exporters::ReadMqttConfig(file, messages);
    const auto metrics = exporters::ReadMetricsConfig(file);
    if (!metrics.listen.empty())
        p.metrics = std::make_unique<exporters::MetricsExporter>(metrics, messages);

    if (RecordWanted()) {
        exporters::MetricsExporter *counted = p.metrics.get();
        auto told = [say, counted](const std::string &line, store::Store::Said said) {
            if (counted && said != store::Store::Said::Other)
                counted->StoreErrorOccurred();
            if (say)
                say(line);
        };
        highestRecorded_ = HighestNumberInRecord(directory);
        // The chain's first and last links to the log and, once it is there, MQTT.
        auto publish = [&p](const store::Store::Published &link) {
            std::fprintf(stderr, "%s\n", store::ChainLine(link).c_str());
            if (exporters::MqttExporter *mqtt = p.chainTo.load())
                mqtt->PublishChainLink(link.run, link.seq, link.t, link.hash, link.last);
        };
        p.record =
            std::make_unique<store::Store>(directory, run, SetRecordingDescription, told, publish);
        journal_.Add(*p.record);
    }
    if (!mqtt.host.empty()) {
        p.mqtt = std::make_unique<exporters::MqttExporter>(mqtt, messages);
        p.chainTo = p.mqtt.get();
        if (store::Store *record = p.record.get())
            p.mqtt->SetMarkHandler([record, &messages](const Mark &mark) {
                record->MarkMade(mark);
                messages << "MQTT: marked " << store::IsoLocalTime(mark.t)
                         << (mark.kind.empty() ? "" : " (" + mark.kind + ")") << "\n"
                         << std::flush;
            });
        journal_.Add(*p.mqtt);
    }
    if (p.metrics)
        journal_.Add(*p.metrics);
}

// The run ends (its last link published) while the exporters are still there.
Assembly::~Assembly() {
    Close();
}

void Assembly::ShareLevels(LevelHistory &levels) {
    journal_.AddFirst(levels);
    if (parts_->metrics)
        parts_->metrics->ReadLaeqFrom(levels);
}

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
void Assembly::MarkNow(const Mark &mark) {
    if (parts_->record)
        parts_->record->MarkMade(mark);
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
        // Within systemd's and the docs' 3 s, the rest of the shutdown included.
        parts_->record->Close(parts_->clock.NowMs(), std::chrono::milliseconds(2000));
}
