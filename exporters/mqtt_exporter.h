// The monitor on an MQTT broker, with Home Assistant discovery. Topics, under
// the configured topic T:
//   T/level         the reading of every tick, a plain number; not retained,
//                   dropped while the broker is away; nothing after a timeout
//   T/recording     "ON" while a recording runs, else "OFF"; retained
//   T/recordings    one JSON object per saved recording; QoS 1, kept while
//                   the broker is away (at most kKeptRecordings)
//   T/availability  "online", and "offline" as the last will; retained
//   T/chain         a run's first link and, at its end, its last, as JSON
//                   {"run", "seq", "time", "hash", "last"}; QoS 1, retained
//   T/mark          subscribed (when a mark handler is set): a JSON object
//                   with any of "text", "kind", "room", "effect", "witness"
//                   (strings) marks the moment it arrives
//   homeassistant/sensor/NODE/level/config and
//   homeassistant/binary_sensor/NODE/recording/config: discovery, retained
// A network thread runs libmosquitto's loop and reconnects with a growing
// delay (1 s up to 30 s); problems are written to the log as one line each.
#pragma once

#include "devices.h"
#include "mark.h"

#include <functional>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>

struct mosquitto;
struct mosquitto_message;

namespace exporters {

struct MqttConfig {
    std::string host;     // empty: no MQTT
    int port = 0;         // [mqtt] port, with its default from the settings table
    std::string topic;    // without a trailing '/'
    std::string username; // empty: none
    std::string password; // as read from the password file
    std::string caFile;   // non-empty: TLS, the broker checked against this CA
    std::string clientId; // also the device's identifier in Home Assistant
    std::string node;     // Home Assistant's node id: letters, digits, '_' and '-'
    std::string hostName; // the device's name in Home Assistant
};

// The JSON of one saved recording, as published on T/recordings.
std::string RecordingJson(const RecordingSummary &recording);
// Milliseconds since the epoch as local ISO 8601 time with its offset,
// "2026-12-30T10:15:03.500+01:00".
std::string IsoTime(int64_t ms);

class MqttExporter : public Journal {
  public:
    static constexpr size_t kKeptRecordings = 100;

    // Starts the network thread, which makes the first connection attempt;
    // returns at once. log must outlive the exporter; it is written from the
    // network thread too.
    MqttExporter(const MqttConfig &config, std::ostream &log);
    // Says "offline", disconnects and waits for the thread to end (for as
    // long as a connection attempt under way may take).
    ~MqttExporter() override;

    bool Enabled() const { return mosq_ != nullptr; }

    // Marks from T/mark go to handler (on the network thread), cleaned; a
    // malformed message is named in the log once and ignored. Set it right
    // after construction, before the first connection is made.
    using MarkHandler = std::function<void(const Mark &mark)>;
    void SetMarkHandler(MarkHandler handler);
    // A run's first or last link of the record's chain, on T/chain.
    void PublishChainLink(int64_t run, int64_t seq, int64_t t, const std::string &hash, bool last);
    // The mark a T/mark message's body asks for (t left 0), or the problem.
    static bool ParseMark(const std::string &body, Mark &mark, std::string &problem);

    // Journal: each call hands its message to libmosquitto without waiting.
    void ReadingTaken(int64_t t, const Reading &reading) override;
    void RecordingStarted(int64_t t, const std::string &file, Trigger trigger,
                          int threshold) override;
    void RecordingPaused(int64_t) override {}
    void RecordingResumed(int64_t) override {}
    void RecordingEnded(const RecordingSummary &recording) override;
    void PortOpened(int64_t, const std::string &, bool) override {}
    void ThresholdChanged(int64_t, int) override {}

  private:
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnPublish(mosquitto *, void *self, int mid);
    static void OnLog(mosquitto *, void *self, int level, const char *text);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *message);

    void Run();
    void Announce();
    void PublishRecordingState();
    void Publish(const std::string &topic, const std::string &payload, int qos, bool retain);
    void Report(const std::string &problem);
    std::string Where() const;
    bool Stopping();
    bool Reachable(std::string &why);

    MqttConfig config_;
    std::ostream &log_;
    mosquitto *mosq_ = nullptr;
    std::string levelTopic_, recordingTopic_, recordingsTopic_, availabilityTopic_, markTopic_;
    std::mutex markMutex_;
    MarkHandler mark_;

    std::mutex stateMutex_; // the recording state and its retained message
    bool recording_ = false;

    std::mutex keptMutex_; // recordings' messages not yet acknowledged
    std::set<int> kept_;
    bool droppingReported_ = false;

    std::mutex logMutex_;
    std::set<std::string> reported_; // since the last good connection
    std::atomic<bool> connected_{false};

    std::mutex stopMutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopAt_;
    std::thread network_;
};

} // namespace exporters
