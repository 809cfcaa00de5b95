#include "mqtt_exporter.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mosquitto.h>
#include <nlohmann/json.hpp>

namespace exporters {
namespace {

constexpr int kKeepAliveSeconds = 30;
// A broker that takes longer to answer the connection is named and tried again.
constexpr std::chrono::seconds kAnswerWithin{10};
// On the way out: time for the goodbye to be sent, no more.
constexpr std::chrono::milliseconds kFarewell{500};

void StartLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string NumberText(double value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string("nan");
}

nlohmann::json Device(const MqttConfig &config) {
    return {{"identifiers", {config.clientId}},
            {"name", std::string(kAppName) + " " + config.hostName},
            {"manufacturer", kAppName},
            {"model", kAppName}};
}

} // namespace

std::string IsoTime(int64_t ms) {
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32], offset[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(offset, sizeof offset, "%z", &local); // +0100
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, int(ms % 1000), offset, offset + 3);
    return text;
}

std::string RecordingJson(const RecordingSummary &recording) {
    nlohmann::json message = {
        {"file", recording.file},
        {"start", IsoTime(recording.started)},
        {"end", IsoTime(recording.ended)},
        {"trigger", recording.trigger == Trigger::Manual ? "manual" : "automatic"},
        {"threshold", recording.threshold},
        {"lmax", recording.lmax},
        {"laeq", recording.laeq},
    };
    return message.dump();
}

MqttExporter::MqttExporter(const MqttConfig &config, std::ostream &log)
    : config_(config), log_(log) {
    if (config_.host.empty())
        return;
    levelTopic_ = config_.topic + "/level";
    recordingTopic_ = config_.topic + "/recording";
    recordingsTopic_ = config_.topic + "/recordings";
    availabilityTopic_ = config_.topic + "/availability";
    markTopic_ = config_.topic + "/mark";

    StartLibrary();
    mosq_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (!mosq_) {
        Report("cannot start the MQTT client (" + std::string(std::strerror(errno)) + ")");
        return;
    }
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_log_callback_set(mosq_, OnLog);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_will_set(mosq_, availabilityTopic_.c_str(), 7, "offline", 1, true);
    if (!config_.username.empty())
        mosquitto_username_pw_set(mosq_, config_.username.c_str(),
                                  config_.password.empty() ? nullptr : config_.password.c_str());
    if (!config_.caFile.empty()) {
        const int rc =
            mosquitto_tls_set(mosq_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            // Never fall back to sending the password in the clear.
            Report("cannot use " + config_.caFile + " for TLS (" + mosquitto_strerror(rc) +
                   "); MQTT stays off");
            mosquitto_destroy(mosq_);
            mosq_ = nullptr;
            return;
        }
    }
    mosquitto_threaded_set(mosq_, true);
    network_ = std::thread([this] { Run(); });
}

// Whether the broker's address takes a TCP connection within kAnswerWithin,
// tried without blocking so that the shutdown need not wait for it; why
// not otherwise (empty when the program is stopping).
bool MqttExporter::Reachable(std::string &why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (const int rc =
            getaddrinfo(config_.host.c_str(), std::to_string(config_.port).c_str(), &hints, &found);
        rc != 0) {
        why = gai_strerror(rc);
        return false;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool reached = false;
    if (fd < 0 || (connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS)) {
        why = std::strerror(errno);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
        why = "no answer within " + std::to_string(kAnswerWithin.count()) + " s";
        while (std::chrono::steady_clock::now() < deadline) {
            if (Stopping()) {
                why.clear();
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 100) > 0) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                reached = error == 0;
                if (!reached)
                    why = std::strerror(error);
                break;
            }
        }
    }
    if (fd >= 0)
        close(fd);
    freeaddrinfo(found);
    return reached;
}

// The network thread: connect, run libmosquitto's loop while connected,
// and try again after 1, 2, 4 ... 30 s. (libmosquitto's own thread, from
// mosquitto_loop_start, ends for good when the very first attempt fails.)
// The library's connect blocks, for minutes on an address whose packets are
// dropped: it is called only once the address has just taken a connection.
void MqttExporter::Run() {
    using Clock = std::chrono::steady_clock;
    unsigned delay = 1;
    bool first = true;
    while (true) {
        std::string why;
        int rc = MOSQ_ERR_NO_CONN;
        if (Reachable(why))
            rc = first ? mosquitto_connect(mosq_, config_.host.c_str(), config_.port,
                                           kKeepAliveSeconds)
                       : mosquitto_reconnect(mosq_);
        else if (why.empty()) // stopping
            return;
        if (rc == MOSQ_ERR_SUCCESS) {
            first = false;
            const auto began = Clock::now();
            bool answered = false;
            // Until the connection ends: lost, refused, unanswered or our disconnect.
            for (;;) {
                answered = answered || connected_;
                if (Stopping() && (!connected_ || Clock::now() > stopAt_ + kFarewell))
                    return;
                if (!answered && Clock::now() - began > kAnswerWithin) {
                    Report(Where() + " accepted the connection but did not answer within " +
                           std::to_string(kAnswerWithin.count()) +
                           " s; trying again in the background");
                    mosquitto_disconnect(mosq_);
                    break;
                }
                if (mosquitto_loop(mosq_, 200, 1) != MOSQ_ERR_SUCCESS)
                    break;
            }
            if (answered || connected_)
                delay = 1;
        } else if (!Stopping()) {
            if (why.empty())
                why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
            Report("cannot reach " + Where() + " (" + why + "); trying again in the background");
        }
        std::unique_lock lock(stopMutex_);
        if (stopped_.wait_for(lock, std::chrono::seconds(delay), [this] { return stopping_; }))
            return;
        delay = std::min(delay * 2, 30u);
    }
}

bool MqttExporter::Stopping() {
    std::lock_guard lock(stopMutex_);
    return stopping_;
}

MqttExporter::~MqttExporter() {
    if (!mosq_)
        return;
    {
        std::lock_guard lock(stopMutex_);
        stopping_ = true;
        stopAt_ = std::chrono::steady_clock::now();
        if (connected_)
            Publish(availabilityTopic_, "offline", 1, true);
        // Sent after what is queued; ends the loop once written.
        mosquitto_disconnect(mosq_);
    }
    stopped_.notify_all();
    network_.join();
    mosquitto_destroy(mosq_);
}

void MqttExporter::ReadingTaken(int64_t, const Reading &reading) {
    if (!mosq_ || !Measuring(reading))
        return;
    Publish(levelTopic_, NumberText(*reading.level), 0, false);
}

void MqttExporter::RecordingStarted(int64_t, const std::string &, Trigger, int) {
    if (!mosq_)
        return;
    std::lock_guard lock(stateMutex_);
    recording_ = true;
    PublishRecordingState();
}

void MqttExporter::RecordingEnded(const RecordingSummary &recording) {
    if (!mosq_)
        return;
    {
        std::lock_guard lock(stateMutex_);
        recording_ = false;
        PublishRecordingState();
    }
    if (!recording.saved)
        return;
    std::lock_guard lock(keptMutex_);
    if (kept_.size() >= kKeptRecordings) {
        if (!droppingReported_)
            Report(std::to_string(kept_.size()) +
                   " recordings' messages are waiting for the broker; newer ones are dropped");
        droppingReported_ = true;
        return;
    }
    const std::string payload = RecordingJson(recording);
    int mid = 0;
    // Held across the call so that its acknowledgement, on the other thread,
    // finds the id already kept.
    const int rc = mosquitto_publish(mosq_, &mid, recordingsTopic_.c_str(), int(payload.size()),
                                     payload.data(), 1, false);
    // With no connection libmosquitto still queues a QoS 1 message, to send
    // it once connected, and says so with MOSQ_ERR_NO_CONN.
    if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN)
        kept_.insert(mid);
    else
        Report("the message of " + recording.file + " is lost (" + mosquitto_strerror(rc) + ")");
}

void MqttExporter::PublishRecordingState() {
    // QoS 0: while the broker is away nothing piles up; Announce sends the
    // state that holds when it is back.
    Publish(recordingTopic_, recording_ ? "ON" : "OFF", 0, true);
}

void MqttExporter::Publish(const std::string &topic, const std::string &payload, int qos,
                           bool retain) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()), payload.data(), qos,
                      retain);
}

// Runs on libmosquitto's thread after every connection, first or again:
// retained messages and discovery may have been lost with the broker.
void MqttExporter::Announce() {
    const nlohmann::json device = Device(config_);
    const nlohmann::json level = {
        {"name", "Level"},
        {"unique_id", config_.node + "_level"},
        {"state_topic", levelTopic_},
        {"unit_of_measurement", "dB(A)"},
        {"device_class", "sound_pressure"},
        {"state_class", "measurement"},
        {"availability_topic", availabilityTopic_},
        {"device", device},
    };
    const nlohmann::json recording = {
        {"name", "Recording"},
        {"unique_id", config_.node + "_recording"},
        {"state_topic", recordingTopic_},
        {"payload_on", "ON"},
        {"payload_off", "OFF"},
        {"availability_topic", availabilityTopic_},
        {"device", device},
    };
    Publish("homeassistant/sensor/" + config_.node + "/level/config", level.dump(), 1, true);
    Publish("homeassistant/binary_sensor/" + config_.node + "/recording/config", recording.dump(),
            1, true);
    Publish(availabilityTopic_, "online", 1, true);
    {
        std::lock_guard lock(markMutex_);
        if (mark_)
            mosquitto_subscribe(mosq_, nullptr, markTopic_.c_str(), 1);
    }
    std::lock_guard lock(stateMutex_);
    PublishRecordingState();
}

void MqttExporter::OnConnect(mosquitto *, void *self, int rc) {
    auto *exporter = static_cast<MqttExporter *>(self);
    if (rc != 0) {
        std::string why = mosquitto_connack_string(rc);
        if (!why.empty() && why.back() == '.')
            why.pop_back();
        exporter->Report(exporter->Where() + " refused the connection (" + why +
                         "); monitoring goes on, MQTT tries again in the background");
        return;
    }
    exporter->connected_ = true;
    {
        std::lock_guard lock(exporter->logMutex_);
        if (!exporter->reported_.empty())
            exporter->log_ << "MQTT: connected to " << exporter->Where() << "\n" << std::flush;
        exporter->reported_.clear();
    }
    {
        std::lock_guard lock(exporter->keptMutex_);
        exporter->droppingReported_ = false;
    }
    exporter->Announce();
}

void MqttExporter::OnDisconnect(mosquitto *, void *self, int rc) {
    auto *exporter = static_cast<MqttExporter *>(self);
    const bool was = exporter->connected_.exchange(false);
    if (rc != 0 && was)
        exporter->Report("lost the connection to " + exporter->Where() +
                         "; trying again in the background, levels are dropped meanwhile");
}

void MqttExporter::OnPublish(mosquitto *, void *self, int mid) {
    auto *exporter = static_cast<MqttExporter *>(self);
    std::lock_guard lock(exporter->keptMutex_);
    exporter->kept_.erase(mid);
}

// The library's own errors say what no callback does, such as a broker's
// certificate that does not check out.
void MqttExporter::OnLog(mosquitto *, void *self, int level, const char *text) {
    if (level & MOSQ_LOG_ERR)
        static_cast<MqttExporter *>(self)->Report(text);
}

void MqttExporter::PublishChainLink(int64_t run, int64_t seq, int64_t t, const std::string &hash,
                                    bool last) {
    if (!mosq_)
        return;
    const nlohmann::json link = {
        {"run", run}, {"seq", seq}, {"time", IsoTime(t)}, {"hash", hash}, {"last", last}};
    Publish(config_.topic + "/chain", link.dump(), 1, true);
}

void MqttExporter::SetMarkHandler(MarkHandler handler) {
    std::lock_guard lock(markMutex_);
    mark_ = std::move(handler);
}

bool MqttExporter::ParseMark(const std::string &body, Mark &mark, std::string &problem) {
    const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        problem = "not a JSON object";
        return false;
    }
    for (const auto &[key, value] : message.items()) {
        std::string *field = key == "text"      ? &mark.text
                             : key == "kind"    ? &mark.kind
                             : key == "room"    ? &mark.room
                             : key == "effect"  ? &mark.effect
                             : key == "witness" ? &mark.witness
                                                : nullptr;
        if (!field) {
            problem = "unknown field \"" + key + "\"";
            return false;
        }
        if (!value.is_string()) {
            problem = "\"" + key + "\" is not a string";
            return false;
        }
        *field = value.get<std::string>();
    }
    return CleanMark(mark, problem);
}

void MqttExporter::OnMessage(mosquitto *, void *self, const mosquitto_message *message) {
    auto *exporter = static_cast<MqttExporter *>(self);
    if (exporter->markTopic_ != message->topic)
        return;
    Mark mark;
    std::string problem;
    const std::string body(static_cast<const char *>(message->payload),
                           size_t(std::max(message->payloadlen, 0)));
    if (!ParseMark(body, mark, problem)) {
        exporter->Report("ignored a message on " + exporter->markTopic_ + ": " + problem);
        return;
    }
    mark.t = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    std::lock_guard lock(exporter->markMutex_);
    if (exporter->mark_)
        exporter->mark_(mark);
}

// One line per problem: a broker that refuses every retry says so once.
void MqttExporter::Report(const std::string &problem) {
    std::lock_guard lock(logMutex_);
    if (!reported_.insert(problem).second)
        return;
    log_ << "MQTT: " << problem << "\n" << std::flush;
}

std::string MqttExporter::Where() const {
    return config_.host + ":" + std::to_string(config_.port);
}

} // namespace exporters
