// Prometheus metrics of a running monitor, served over HTTP at
// http://LISTEN/metrics by the prometheus-cpp library's own threads.
//
//   schallwarte_level_dba              gauge: the last reading (NaN after a timeout)
//   schallwarte_threshold_dba          gauge: the recording threshold
//   schallwarte_recording              gauge: 1 while a recording runs, else 0
//   schallwarte_laeq_dba{window=...}   gauge: LAeq over "1m", "15m", "60m"
//   schallwarte_recordings_saved_total counter: recordings the recorder saved
//   schallwarte_meter_timeouts_total   counter: polls the meter did not answer
//   schallwarte_store_errors_total     counter: times the record stopped being written
#pragma once

#include "devices.h"
#include "level_history.h"

#include <memory>
#include <ostream>
#include <string>

namespace prometheus {
class Counter;
class Exposer;
class Gauge;
class Registry;
} // namespace prometheus

namespace exporters {

struct MetricsConfig {
    std::string listen; // "host:port"; empty: no metrics
};

class MetricsExporter : public Journal {
  public:
    // Starts listening on config.listen. When the address cannot be taken,
    // one line goes to log and the exporter serves nothing; it never throws.
    MetricsExporter(const MetricsConfig &config, std::ostream &log);
    ~MetricsExporter() override;

    bool Serving() const { return exposer_ != nullptr; }

    // The LAeq windows come from levels, told each reading before this
    // exporter is; until then they are NaN.
    void ReadLaeqFrom(const LevelHistory &levels) { levels_ = &levels; }

    // Called each time the record stops being written (once per spell, not
    // per reading held back); safe from any thread.
    void StoreErrorOccurred();

    // Journal: each call sets a few atomic values and returns.
    void ReadingTaken(int64_t t, const Reading &reading) override;
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override;
    void RecordingPaused(int64_t t) override;
    void RecordingResumed(int64_t t) override;
    void RecordingEnded(const RecordingSummary &recording) override;
    void PortOpened(int64_t t, const std::string &spec, bool opened) override;
    void ThresholdChanged(int64_t t, int threshold) override;

  private:
    std::shared_ptr<prometheus::Registry> registry_;
    std::unique_ptr<prometheus::Exposer> exposer_;
    prometheus::Gauge *level_ = nullptr;
    prometheus::Gauge *threshold_ = nullptr;
    prometheus::Gauge *recording_ = nullptr;
    prometheus::Gauge *laeq1_ = nullptr;
    prometheus::Gauge *laeq15_ = nullptr;
    prometheus::Gauge *laeq60_ = nullptr;
    prometheus::Counter *saved_ = nullptr;
    prometheus::Counter *timeouts_ = nullptr;
    prometheus::Counter *storeErrors_ = nullptr;
    const LevelHistory *levels_ = nullptr;
};

} // namespace exporters
