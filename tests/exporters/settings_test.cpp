// The [mqtt] and [metrics] sections: what a hand-edited file gives the
// exporters, and what a bad value costs (one message, the default).
#include "exporter_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/exporter-settings-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string &name, const std::string &text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // Reads both sections of text; the messages of the whole read.
    std::string Read(const std::string &text) {
        std::ostringstream messages;
        auto settings = settings::Settings::Load(Write("schallwarte.conf", text), messages);
        mqtt_ = exporters::ReadMqttConfig(settings, messages);
        metrics_ = exporters::ReadMetricsConfig(settings);
        settings.ReportUnknownKeys();
        return messages.str();
    }

    std::string dir_;
    exporters::MqttConfig mqtt_;
    exporters::MetricsConfig metrics_;
};

TEST_F(SettingsFile, AbsentSectionsLeaveBothOff) {
    EXPECT_EQ(Read("[other]\n"), "");
    EXPECT_EQ(mqtt_.host, "");
    EXPECT_EQ(metrics_.listen, "");
    EXPECT_EQ(mqtt_.port, 1883);
    EXPECT_EQ(mqtt_.topic, "schallwarte/" + HostName());
    EXPECT_EQ(mqtt_.clientId, "schallwarte-" + HostName());
}

TEST_F(SettingsFile, EveryKeyReachesTheConfiguration) {
    const std::string password = Write("password", "s3cret word\nsecond line\n");
    std::filesystem::permissions(password, std::filesystem::perms::owner_read);
    const std::string ca = Write("ca.pem", "not checked here\n");
    EXPECT_EQ(Read("[mqtt]\nhost = broker.local\nport = 8883\ntopic = halle/2\n"
                   "username = monitor\npassword_file = " +
                   password + "\ntls = " + ca +
                   "\nclient_id = halle.2\n[metrics]\nlisten = [::1]:9713\n"),
              "");
    EXPECT_EQ(mqtt_.host, "broker.local");
    EXPECT_EQ(mqtt_.port, 8883);
    EXPECT_EQ(mqtt_.topic, "halle/2");
    EXPECT_EQ(mqtt_.username, "monitor");
    EXPECT_EQ(mqtt_.password, "s3cret word");
    EXPECT_EQ(mqtt_.caFile, ca);
    EXPECT_EQ(mqtt_.clientId, "halle.2");
    EXPECT_EQ(mqtt_.node, "halle_2");
    EXPECT_EQ(metrics_.listen, "[::1]:9713");
}

TEST_F(SettingsFile, APasswordFileOthersCanReadIsNamed) {
    const std::string password = Write("password", "s3cret\n");
    std::filesystem::permissions(
        password, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const std::string said = Read("[mqtt]\nhost = 127.0.0.1\npassword_file = " + password + "\n");
    EXPECT_EQ(said, dir_ + "/schallwarte.conf:3: [mqtt] password_file " + password +
                        " can be read or changed by others (mode 0644); chmod 600 it\n");
    EXPECT_EQ(mqtt_.password, "s3cret");
}

struct BadValue {
    const char *name;
    std::string file;    // the settings file
    std::string message; // a part of the one message
    std::function<std::string(const exporters::MqttConfig &, const exporters::MetricsConfig &)>
        field;
    std::string expected; // the value used instead
};

std::ostream &operator<<(std::ostream &out, const BadValue &c) {
    return out << c.name;
}

class BadValues : public SettingsFile, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BadValues, OneMessageAndTheDefault) {
    const BadValue &c = GetParam();
    const std::string messages = Read(c.file);
    EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 1) << messages;
    EXPECT_EQ(c.field(mqtt_, metrics_), c.expected);
}

auto Port = [](const exporters::MqttConfig &m, const exporters::MetricsConfig &) {
    return std::to_string(m.port);
};
auto Topic = [](const exporters::MqttConfig &m, const exporters::MetricsConfig &) {
    return m.topic;
};
auto Host = [](const exporters::MqttConfig &m, const exporters::MetricsConfig &) { return m.host; };
auto ClientId = [](const exporters::MqttConfig &m, const exporters::MetricsConfig &) {
    return m.clientId;
};
auto Password = [](const exporters::MqttConfig &m, const exporters::MetricsConfig &) {
    return m.password;
};
auto Listen = [](const exporters::MqttConfig &, const exporters::MetricsConfig &m) {
    return m.listen;
};

const std::string kBroker = "[mqtt]\nhost = broker.local\n";

INSTANTIATE_TEST_SUITE_P(
    Exporters, BadValues,
    ::testing::Values(
        BadValue{"PortNotANumber", kBroker + "port = mqtt\n",
                 "port = mqtt: not a whole number from 1 to 65535; using 1883", Port, "1883"},
        BadValue{"PortTooLarge", kBroker + "port = 70000\n", "using 1883", Port, "1883"},
        BadValue{"TopicWithWildcard", kBroker + "topic = halle/+/pegel\n",
                 "topic = halle/+/pegel: not a topic to publish under", Topic,
                 "schallwarte/" + HostName()},
        BadValue{"TopicEndingInSlash", kBroker + "topic = halle/\n", "not a topic", Topic,
                 "schallwarte/" + HostName()},
        BadValue{"ClientIdWithBlank", kBroker + "client_id = halle zwei\n",
                 "client_id = halle zwei: not 1 to 128 characters without blanks", ClientId,
                 "schallwarte-" + HostName()},
        BadValue{"PasswordFileMissing", kBroker + "password_file = /nonexistent/password\n",
                 "cannot be read (No such file or directory); connecting without a password",
                 Password, ""},
        BadValue{"TlsCaMissing", kBroker + "tls = /nonexistent/ca.pem\n",
                 "tls = /nonexistent/ca.pem: cannot be read (No such file or directory); MQTT "
                 "stays off rather than send in the clear",
                 Host, ""},
        BadValue{"ListenWithoutHost", "[metrics]\nlisten = 9713\n",
                 "listen = 9713: not host:port with a port from 1 to 65535; no metrics are served",
                 Listen, ""},
        BadValue{"ListenPortZero", "[metrics]\nlisten = 127.0.0.1:0\n", "no metrics are served",
                 Listen, ""},
        BadValue{"ListenPortTooLarge", "[metrics]\nlisten = 127.0.0.1:99999\n",
                 "no metrics are served", Listen, ""},
        BadValue{"ListenV6WithoutBrackets", "[metrics]\nlisten = ::1:9713\n",
                 "no metrics are served", Listen, ""},
        BadValue{"UnknownKey", kBroker + "hots = broker.local\n", "hots", Host, "broker.local"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
