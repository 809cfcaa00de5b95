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

std::string NodeOf(const std::string &clientId) {
    std::string node = clientId;
    for (char &c : node)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return node;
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
    config.host = settings.Text("mqtt", "host", "MQTT stays off");
    config.port = settings.Integer("mqtt", "port");
    // Empty in the table: named after this machine.
    const std::string defaultTopic = "schallwarte/" + config.hostName;
    config.topic = settings.Text("mqtt", "topic", "using " + defaultTopic);
    if (config.topic.empty())
        config.topic = defaultTopic;
    config.username = settings.Text("mqtt", "username");
    const std::string defaultId = "schallwarte-" + config.hostName;
    config.clientId = settings.Text("mqtt", "client_id", "using " + defaultId);
    if (config.clientId.empty())
        config.clientId = defaultId;
    config.node = NodeOf(config.clientId);

    const std::string passwordFile = settings.Text("mqtt", "password_file");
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
    config.caFile = settings.Text("mqtt", "tls");
    if (!config.caFile.empty() && access(config.caFile.c_str(), R_OK) != 0) {
        problem("mqtt", "tls", config.caFile,
                std::string("cannot be read (") + std::strerror(errno) + ")",
                "MQTT stays off rather than send in the clear");
        config.host.clear();
    }
    return config;
}

MetricsConfig ReadMetricsConfig(settings::Settings &settings) {
    MetricsConfig config;
    config.listen = settings.Text("metrics", "listen", "no metrics are served");
    return config;
}

} // namespace exporters
