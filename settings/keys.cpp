#include "keys.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace settings {
namespace {

bool Printable(const std::string &text) {
    for (unsigned char c : text)
        if (c <= ' ' || c == 127)
            return false;
    return !text.empty();
}

const char *HostCheck(const std::string &value) {
    return value.empty() || Printable(value) ? nullptr : "not a host name or address";
}

// A topic to publish under: no wildcards, no empty level, no '$' start.
const char *TopicCheck(const std::string &topic) {
    if (topic.empty())
        return nullptr;
    bool usable = topic.front() != '$' && topic.front() != '/' && topic.back() != '/' &&
                  topic.find_first_of("+#") == std::string::npos &&
                  topic.find("//") == std::string::npos;
    for (unsigned char c : topic)
        usable = usable && c >= ' ' && c != 127;
    return usable ? nullptr : "not a topic to publish under (no +, #, empty level, leading $ or /)";
}

const char *ClientIdCheck(const std::string &id) {
    return id.empty() || (Printable(id) && id.size() <= 128)
               ? nullptr
               : "not 1 to 128 characters without blanks";
}

bool ValidPort(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

// "host:port" or "[v6]:port", a port from 1 to 65535 and some host.
const char *ListenCheck(const std::string &listen) {
    constexpr const char *kWhy = "not host:port with a port from 1 to 65535";
    if (listen.empty())
        return nullptr;
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0 || !Printable(listen))
        return kWhy;
    const std::string host = listen.substr(0, colon);
    if (host.front() == '[' && host.back() != ']')
        return kWhy;
    if (host.front() != '[' && host.find(':') != std::string::npos)
        return kWhy;
    return ValidPort(std::string_view(listen).substr(colon + 1)) ? nullptr : kWhy;
}

const Key kKeys[] = {
    {"meter", "source", Type::Choice, 0, 0, "serial|microphone|dt885x|pce322a|sl814|nsrt|gm1356",
     "serial",
     "Woher die Pegel kommen: Messgerät an der seriellen Schnittstelle, Mikrofon oder ein "
     "datenloggendes Messgerät",
     "Where the levels come from: the meter on the serial line, the microphone or a "
     "data-logging meter"},
    {"meter", "calibration", Type::Number, -50, 250, "", "114",
     "Versatz des Mikrofons in dB: Pegel in dB(A) = Pegel in dBFS plus dies (setzt calibrate)",
     "The microphone's offset in dB: dB(A) = dBFS plus this (calibrate sets it)"},
    {"meter", "calibration_reference", Type::Number, 20, 150, "", "",
     "Bezugspegel in dB, gegen den calibrate gemessen hat (schreibt calibrate)",
     "The reference level in dB calibrate measured against (calibrate writes it)"},
    {"meter", "port", Type::Integer, 1, 255, "", "1",
     "Nummer der Schnittstelle im Betrieb ohne Fenster", "The port number in the headless mode"},
    {"trigger", "threshold", Type::Integer, 50, 100, "", "80",
     "Schwelle in dB(A), mit der der Schieberegler beginnt",
     "The threshold in dB(A) the scroll "
     "bar starts with",
     nullptr, Takes::Now},
    {"storage", "directory", Type::Text, 0, 0, "", "",
     "Ordner für Aufnahmen und Protokoll (leer: das Arbeitsverzeichnis; ~/ ist der Home-Ordner)",
     "Folder of the recordings and the record (empty: the working directory; ~/ is home)"},
    {"storage", "min_free_mb", Type::Integer, 0, 1000000, "", "200",
     "Unter so viel freiem Platz in MB beginnt keine Aufnahme (0: aus)",
     "Below this much free space in MB no recording starts (0: off)"},
    {"report", "location", Type::Text, 0, 0, "", "",
     "Messort im Kopf des Berichts, z. B. Adresse und Raum",
     "Where was measured, in the report's head, e.g. the address and the room", nullptr,
     Takes::Now},
    {"report", "instrument", Type::Text, 0, 0, "", "",
     "Messgerät im Kopf des Berichts: Hersteller, Klasse, Seriennummer",
     "The meter in the report's head: make, class, serial number", nullptr, Takes::Now},
    {"report", "calibration", Type::Text, 0, 0, "", "", "Wie und wann das Messgerät geprüft wurde",
     "How and when the meter was checked", nullptr, Takes::Now},
    {"assessment", "area", Type::Choice, 0, 0,
     "industrie|gewerbe|urban|kern|dorf|misch|WA|WR|kur|innen", "WA",
     "Gebietsart nach TA Lärm für die Beurteilung",
     "The area type of TA Lärm the levels are judged by", nullptr, Takes::Now, true},
    {"assessment", "mode", Type::Choices, 0, 0,
     "nachbarschaft|veranstaltung|venue|nacht|arbeitsplatz", "nachbarschaft",
     "Regeln, für die der Bericht einen Abschnitt zeigt, durch Kommas getrennt",
     "The rules the report shows a section for, comma-separated", nullptr, Takes::Now, true},
    {"assessment", "venue_correction", Type::Number, -30, 30, "", "0",
     "dB vom Messpunkt zum lautesten Platz des Publikums (auch für die Pegelampel)",
     "dB from the measuring point to the loudest place of the audience (also the Pegelampel)",
     nullptr, Takes::Now},
    {"assessment", "tone_surcharge", Type::Choice, 0, 0, "3|6", "3",
     "Zuschlag KT der TA Lärm in dB für jede Stunde mit einer als tonhaltig oder "
     "informationshaltig "
     "markierten Aufnahme",
     "TA Lärm's KT in dB for each hour with a recording tagged as tonal or informational", nullptr,
     Takes::Now},
    {"mqtt", "host", Type::Text, 0, 0, "", "",
     "Host oder Adresse des MQTT-Brokers; leer: kein MQTT",
     "The MQTT broker's host name or address; empty: no MQTT", HostCheck},
    {"mqtt", "port", Type::Integer, 1, 65535, "", "1883", "Port des Brokers (TLS meist 8883)",
     "The broker's port (TLS mostly 8883)"},
    {"mqtt", "topic", Type::Text, 0, 0, "", "",
     "Thema der Nachrichten; leer: schallwarte/Rechnername",
     "The topic of the messages; empty: schallwarte/hostname", TopicCheck},
    {"mqtt", "username", Type::Text, 0, 0, "", "", "Benutzername beim Broker; leer: keiner",
     "The user name at the broker; empty: none"},
    {"mqtt", "password_file", Type::Text, 0, 0, "", "", "Datei, deren erste Zeile das Passwort ist",
     "A file whose first line is the password"},
    {"mqtt", "tls", Type::Text, 0, 0, "", "", "CA-Zertifikat (PEM); gesetzt: Verbindung über TLS",
     "A CA certificate file (PEM); when set, the connection uses TLS"},
    {"mqtt", "client_id", Type::Text, 0, 0, "", "",
     "Kennung beim Broker, 1 bis 128 Zeichen ohne Leerzeichen; leer: schallwarte-Rechnername",
     "The client identifier, 1 to 128 characters without blanks; empty: schallwarte-hostname",
     ClientIdCheck},
    {"metrics", "listen", Type::Text, 0, 0, "", "",
     "Adresse host:port für Prometheus-Metriken, z. B. 127.0.0.1:9713; leer: keine",
     "The host:port to serve Prometheus metrics on, e.g. 127.0.0.1:9713; empty: none", ListenCheck},
    {"recording", "pre_roll", Type::Number, 0, 30, "", "0",
     "Sekunden vor dem Start, mit denen jede Aufnahme beginnt (0: aus)",
     "Seconds before its start each recording begins with (0: off)", nullptr, Takes::Now},
    {"recording", "speech", Type::Choice, 0, 0, "keep|flag|withhold", "flag",
     "Sprachprüfung: behalten, kennzeichnen oder zurückhalten",
     "The speech check: keep, flag or withhold"},
    {"desktop", "tray", Type::Flag, 0, 0, "", "true", "Symbol im Systembereich neben dem Fenster",
     "The tray icon beside the window"},
    {"desktop", "notifications", Type::Flag, 0, 0, "", "true",
     "Benachrichtigungen: Aufnahme gespeichert, Protokoll oder Speicher in Not, Grenze "
     "überschritten",
     "Notifications: a recording saved, the record or the disk in trouble, a limit passed"},
};

// "1000000", "-0.5": never in exponent form.
std::string NumberText(double value) {
    std::ostringstream out;
    out << std::setprecision(12) << value;
    return out.str();
}

std::string Lower(std::string text) {
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool IsChoice(const Key &key, const std::string &word) {
    std::string_view choices = key.choices;
    while (!choices.empty()) {
        const auto bar = choices.find('|');
        const std::string choice(choices.substr(0, bar));
        if (key.anyCase ? Lower(choice) == Lower(word) : choice == word)
            return true;
        choices = bar == std::string_view::npos ? std::string_view() : choices.substr(bar + 1);
    }
    return false;
}

std::string ChoiceList(const Key &key) {
    std::string list = key.choices;
    std::string out;
    size_t from = 0;
    for (size_t bar; (bar = list.find('|', from)) != std::string::npos; from = bar + 1)
        out += list.substr(from, bar - from) + ", ";
    return out + list.substr(from);
}

} // namespace

std::span<const Key> Keys() {
    return kKeys;
}

const Key *Find(std::string_view section, std::string_view name) {
    for (const Key &key : kKeys)
        if (section == key.section && name == key.name)
            return &key;
    return nullptr;
}

const Key &KeyOf(std::string_view section, std::string_view name) {
    if (const Key *key = Find(section, name))
        return *key;
    std::abort(); // a reader asked for a key that is not in the table
}

bool FlagValue(const std::string &text, bool &value) {
    for (const char *yes : {"true", "yes", "on", "1"})
        if (text == yes)
            return value = true;
    for (const char *no : {"false", "no", "off", "0"})
        if (text == no) {
            value = false;
            return true;
        }
    return false;
}

std::string Refusal(const Key &key, const std::string &value) {
    switch (key.type) {
    case Type::Text:
        break;
    case Type::Integer: {
        long long number = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size() || number < key.min ||
            number > key.max)
            return "not a whole number from " + NumberText(key.min) + " to " + NumberText(key.max);
        break;
    }
    case Type::Number: {
        double number = 0;
        // from_chars reads '.' whatever the locale, as a hand-edited file has it.
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(number) ||
            number < key.min || number > key.max)
            return "not a number from " + NumberText(key.min) + " to " + NumberText(key.max);
        break;
    }
    case Type::Flag: {
        bool flag = false;
        if (!FlagValue(value, flag))
            return "not one of true, false, yes, no, on, off, 1, 0";
        break;
    }
    case Type::Choice:
        if (!IsChoice(key, value))
            return "not one of " + ChoiceList(key);
        break;
    case Type::Choices: {
        bool any = false;
        std::string_view rest = value;
        while (true) {
            const auto comma = rest.find(',');
            const std::string word = Trimmed(std::string(rest.substr(0, comma)));
            if (!word.empty()) {
                if (!IsChoice(key, word))
                    return "'" + word + "' is not one of " + ChoiceList(key);
                any = true;
            }
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
        }
        if (!any)
            return "none of " + ChoiceList(key);
        break;
    }
    }
    if (key.check)
        if (const char *why = key.check(value))
            return why;
    return {};
}

std::string FallbackText(const Key &key) {
    return *key.fallback ? key.fallback : "nothing";
}

} // namespace settings
