// The [mqtt] and [metrics] sections of the settings file as the exporters'
// configuration. Every key is in the man page; a bad value is named on
// messages and its default kept.
#pragma once

#include "metrics_exporter.h"
#include "mqtt_exporter.h"
#include "settings.h"

#include <ostream>

namespace exporters {

// [mqtt] host, port, topic, username, password_file, tls, client_id. The
// password file's first line is the password. A tls CA file that cannot be
// read leaves MQTT off (host empty) rather than connect in the clear.
MqttConfig ReadMqttConfig(settings::Settings &settings, std::ostream &messages);

// [metrics] listen: "host:port", IPv4 only (an IPv6 address is refused at start); absent: off.
MetricsConfig ReadMetricsConfig(settings::Settings &settings);

} // namespace exporters
