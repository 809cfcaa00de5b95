#include "exporter_settings.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace exporters {
namespace {

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "localhost";
    return name;
}

bool Printable(const std::string &text) {
    for (unsigned char c : text)
        if (c <= ' ' || c == 127)
            return false;
    return !text.empty();
}

// A topic to publish under: no wildcards, no empty level, no '$' start.
bool UsableTopic(const std::string &topic) {
    if (topic.empty() || topic.front() == '$' || topic.front() == '/' || topic.back() == '/')
        return false;
    if (topic.find_first_of("+#") != std::string::npos || topic.find("//") != std::string::npos)
        return false;
    for (unsigned char c : topic)
        if (c < ' ' || c == 127)
            return false;
    return true;
}

std::string NodeOf(const std::string &clientId) {
    std::string node = clientId;
    for (char &c : node)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return node;
}

bool ValidPort(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// "host:port" or "[v6]:port", a port from 1 to 65535 and some host.
bool ValidListen(const std::string &listen) {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || !Printable(listen))
        return false;
    const std::string host = listen.substr(0, colon);
    if (host.front() == '[' && host.back() != ']')
        return false;
    if (host.front() != '[' && host.find(':') != std::string::npos)
        return false;
    return ValidPort(std::string_view(listen).substr(colon + 1));
}

struct Problem {
    const settings::Settings &file;
    std::ostream &messages;
    void operator()(const std::string &section, const std::string &key, const std::string &value,
                    const std::string &why, const std::string &outcome) const {
        messages << file.Where(section, key) << ": [" << section << "] " << key << " = " << value
                 << ": " << why << "; " << outcome << "\n";
    }
};

} // namespace

MqttConfig ReadMqttConfig(settings::Settings &settings, std::ostream &messages) {
    const Problem problem{settings, messages};
    MqttConfig config;
    config.hostName = HostName();
    config.host = settings.Text("mqtt", "host", "");
    config.port = settings.Integer("mqtt", "port", 1883, 1, 65535);
    const std::string defaultTopic = "schallwarte/" + config.hostName;
    config.topic = settings.Text("mqtt", "topic", defaultTopic);
    if (!UsableTopic(config.topic)) {
        problem("mqtt", "topic", config.topic,
                "not a topic to publish under (no +, #, empty level, leading $ or /)",
                "using " + defaultTopic);
        config.topic = defaultTopic;
    }
    config.username = settings.Text("mqtt", "username", "");
    const std::string defaultId = "schallwarte-" + config.hostName;
    config.clientId = settings.Text("mqtt", "client_id", defaultId);
    if (!Printable(config.clientId) || config.clientId.size() > 128) {
        problem("mqtt", "client_id", config.clientId, "not 1 to 128 characters without blanks",
                "using " + defaultId);
        config.clientId = defaultId;
    }
    config.node = NodeOf(config.clientId);

    const std::string passwordFile = settings.Text("mqtt", "password_file", "");
    if (!passwordFile.empty()) {
        std::ifstream file(passwordFile);
        if (!file || !std::getline(file, config.password)) {
            problem("mqtt", "password_file", passwordFile,
                    file ? "is empty"
                         : std::string("cannot be read (") + std::strerror(errno) + ")",
                    "connecting without a password");
            config.password.clear();
        }
        if (!config.password.empty() && config.password.back() == '\r')
            config.password.pop_back();
        struct stat info {};
        if (!config.password.empty() && stat(passwordFile.c_str(), &info) == 0 &&
            (info.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
            messages << settings.Where("mqtt", "password_file") << ": [mqtt] password_file "
                     << passwordFile << " can be read or changed by others (mode " << mode
                     << "); chmod 600 it\n";
        }
    }
    config.caFile = settings.Text("mqtt", "tls", "");
    if (!config.caFile.empty() && access(config.caFile.c_str(), R_OK) != 0) {
        problem("mqtt", "tls", config.caFile,
                std::string("cannot be read (") + std::strerror(errno) + ")",
                "MQTT stays off rather than send in the clear");
        config.host.clear();
    }
    if (!config.host.empty() && !Printable(config.host)) {
        problem("mqtt", "host", config.host, "not a host name or address", "MQTT stays off");
        config.host.clear();
    }
    return config;
}

MetricsConfig ReadMetricsConfig(settings::Settings &settings, std::ostream &messages) {
    const Problem problem{settings, messages};
    MetricsConfig config;
    config.listen = settings.Text("metrics", "listen", "");
    if (!config.listen.empty() && !ValidListen(config.listen)) {
        problem("metrics", "listen", config.listen, "not host:port with a port from 1 to 65535",
                "no metrics are served");
        config.listen.clear();
    }
    return config;
}

} // namespace exporters
