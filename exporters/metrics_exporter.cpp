#include "metrics_exporter.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

namespace exporters {
namespace {

constexpr int kWorkers = 8;
constexpr int kRequestTimeoutMs = 2000;

prometheus::Gauge &NewGauge(prometheus::Registry &registry, const std::string &name,
                            const std::string &help, const prometheus::Labels &labels = {}) {
    return prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add(labels);
}

prometheus::Counter &NewCounter(prometheus::Registry &registry, const std::string &name,
                                const std::string &help) {
    return prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({});
}

// Whether host:port can be listened on; why not otherwise. Tried first so
// that the message names the cause: the serving library only says that it
// could not start.
bool CanListen(const std::string &listen, std::string &why) {
    const size_t colon = listen.rfind(':');
    std::string host = listen.substr(0, colon);
    const std::string port = colon == std::string::npos ? "" : listen.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        why = gai_strerror(rc);
        return false;
    }
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    const int on = 1;
    bool free = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 1) == 0;
    if (!free)
        why = std::strerror(errno);
    if (fd >= 0)
        close(fd);
    freeaddrinfo(found);
    return free;
}

} // namespace

MetricsExporter::MetricsExporter(const MetricsConfig &config, std::ostream &log)
    : registry_(std::make_shared<prometheus::Registry>()) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    level_ = &NewGauge(*registry_, "schallwarte_level_dba", "The last reading in dB(A)");
    level_->Set(none);
    threshold_ = &NewGauge(*registry_, "schallwarte_threshold_dba",
                           "The level in dB(A) above which a recording starts");
    threshold_->Set(none);
    recording_ = &NewGauge(*registry_, "schallwarte_recording", "1 while a recording runs");
    auto &laeq = prometheus::BuildGauge()
                     .Name("schallwarte_laeq_dba")
                     .Help("Equivalent continuous level in dB(A) of the last minutes' readings")
                     .Register(*registry_);
    laeq1_ = &laeq.Add({{"window", "1m"}});
    laeq15_ = &laeq.Add({{"window", "15m"}});
    laeq60_ = &laeq.Add({{"window", "60m"}});
    for (auto *gauge : {laeq1_, laeq15_, laeq60_})
        gauge->Set(none);
    saved_ = &NewCounter(*registry_, "schallwarte_recordings_saved_total",
                         "Recordings saved since the program started");
    timeouts_ = &NewCounter(*registry_, "schallwarte_meter_timeouts_total",
                            "Polls the meter did not answer");
    storeErrors_ = &NewCounter(*registry_, "schallwarte_store_errors_total",
                               "Times the record stopped being written");
    if (config.listen.empty())
        return;
    if (config.listen.front() == '[') {
        log << "Metrics: cannot listen on " << config.listen
            << " (this build serves IPv4 addresses only; use 127.0.0.1 or 0.0.0.0); no metrics "
               "are served\n";
        return;
    }
    if (std::string why; !CanListen(config.listen, why)) {
        log << "Metrics: cannot listen on " << config.listen << " (" << why
            << "); no metrics are served\n";
        return;
    }
    try {
        // Workers enough for a few idle connections, each given up after
        // 2 s without a request: a client that says nothing blocks no scrape.
        exposer_ = std::make_unique<prometheus::Exposer>(std::vector<std::string>{
            "listening_ports", config.listen, "num_threads", std::to_string(kWorkers),
            "request_timeout_ms", std::to_string(kRequestTimeoutMs)});
        exposer_->RegisterCollectable(registry_);
    } catch (const std::exception &error) {
        exposer_.reset();
        log << "Metrics: cannot listen on " << config.listen << " (" << error.what()
            << "); no metrics are served\n";
    }
}

MetricsExporter::~MetricsExporter() = default;

void MetricsExporter::StoreErrorOccurred() {
    storeErrors_->Increment();
}

void MetricsExporter::ReadingTaken(int64_t, const Reading &reading) {
    if (!Measuring(reading)) {
        if (!reading.level)
            timeouts_->Increment();
        level_->Set(std::numeric_limits<double>::quiet_NaN());
    } else {
        level_->Set(*reading.level);
    }
    // A silent meter still moves the windows on: old readings leave them.
    const double none = std::numeric_limits<double>::quiet_NaN();
    auto laeq = [this, none](LaeqWindow window) {
        return levels_ ? levels_->Laeq(window).value_or(none) : none;
    };
    laeq1_->Set(laeq(LaeqWindow::OneMinute));
    laeq15_->Set(laeq(LaeqWindow::FifteenMinutes));
    laeq60_->Set(laeq(LaeqWindow::SixtyMinutes));
}

void MetricsExporter::RecordingStarted(int64_t, const std::string &, Trigger, int threshold) {
    recording_->Set(1);
    threshold_->Set(threshold);
}

void MetricsExporter::RecordingPaused(int64_t) {}

void MetricsExporter::RecordingResumed(int64_t) {}

void MetricsExporter::RecordingEnded(const RecordingSummary &recording) {
    recording_->Set(0);
    if (recording.saved)
        saved_->Increment();
}

void MetricsExporter::PortOpened(int64_t, const std::string &, bool) {}

void MetricsExporter::ThresholdChanged(int64_t, int threshold) {
    threshold_->Set(threshold);
}

} // namespace exporters
