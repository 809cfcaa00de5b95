// The table of keys against what reads it and what documents it: every key
// of the table in the man page and no key there that the table lacks; each
// type's bad values named with the default used.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "keys.h"
#include "settings.h"

namespace {

using Names = std::set<std::string>;

std::string Stripped(std::string text) {
    // Font escapes and roff's own: "\-" is a hyphen, "\fB" a font.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            if (text[i + 1] == 'f' && i + 2 < text.size()) {
                i += 2;
                continue;
            }
            ++i;
        }
        if (text[i] != '"')
            out += text[i];
    }
    return out;
}

// The keys the man page's SETTINGS section documents: each tagged paragraph
// (.TP) under a subsection "[section]" names one by its first word, or as
// "[section] key" where a subsection gathers several sections; the tagged
// paragraphs after a plain one (.PP, such as the MQTT topics) are not keys.
Names ManPageKeys(const std::string &path) {
    std::ifstream in(path);
    Names keys;
    std::string line, section;
    bool inSettings = false, listing = false, tagNext = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) {
            inSettings =
                line == ".SH SETTINGS" || line.find("WITHOUT A WINDOW") != std::string::npos;
            section.clear();
            listing = false;
            continue;
        }
        if (!inSettings)
            continue;
        if (line.rfind(".SS", 0) == 0) {
            const std::string title = Stripped(line.substr(3));
            const auto open = title.find('['), close = title.find(']');
            section = open == std::string::npos ? "" : title.substr(open + 1, close - open - 1);
            listing = open != std::string::npos && open <= 1;
            if (title.find("Keys of") != std::string::npos)
                listing = true;
            continue;
        }
        if (line.rfind(".PP", 0) == 0) {
            listing = false;
            continue;
        }
        if (line.rfind(".TP", 0) == 0) {
            tagNext = listing;
            continue;
        }
        if (!tagNext)
            continue;
        tagNext = false;
        std::istringstream words(Stripped(line.substr(line.find(' ') + 1)));
        std::string first;
        words >> first;
        if (!first.empty() && first.front() == '[') {
            std::string key;
            words >> key;
            keys.insert(first.substr(1, first.size() - 2) + " " + key);
        } else if (!section.empty()) {
            keys.insert(section + " " + first);
        }
    }
    return keys;
}

TEST(KeyTable, IsTheManPagesListBothWays) {
    const Names documented = ManPageKeys(SCHALLWARTE_MAN_PAGE);
    ASSERT_FALSE(documented.empty()) << "no keys read from " << SCHALLWARTE_MAN_PAGE;
    Names table;
    for (const settings::Key &key : settings::Keys())
        table.insert(std::string(key.section) + " " + key.name);
    for (const auto &key : table)
        EXPECT_TRUE(documented.count(key)) << "[" << key << "] is not in the man page";
    for (const auto &key : documented)
        EXPECT_TRUE(table.count(key)) << "the man page's [" << key << "] is not in the table";
}

TEST(KeyTable, EachKeyHasHelpInBothLanguagesAndADefaultThatFits) {
    for (const settings::Key &key : settings::Keys()) {
        SCOPED_TRACE(std::string(key.section) + " " + key.name);
        EXPECT_STRNE(key.helpDe, "");
        EXPECT_STRNE(key.helpEn, "");
        if (*key.fallback) {
            EXPECT_EQ(settings::Refusal(key, key.fallback), "");
        }
        EXPECT_EQ(settings::Find(key.section, key.name), &key); // once in the table
    }
}

// One bad value of a key, what the reader gives instead and what it says.
struct BadValue {
    const char *section, *key, *value;
    const char *given;   // the value read: the default
    const char *message; // the message's end, after "[section] key = value: "
};

void PrintTo(const BadValue &c, std::ostream *os) {
    *os << "[" << c.section << "] " << c.key << " = " << c.value;
}

class BadValues : public ::testing::TestWithParam<BadValue> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/schallwarte-keys-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_P(BadValues, AreNamedAndTheDefaultUsed) {
    const BadValue &c = GetParam();
    const std::string path = dir_ + "/schallwarte.conf";
    std::ofstream(path) << "[" << c.section << "]\n" << c.key << " = " << c.value << "\n";
    std::ostringstream messages;
    auto file = settings::Settings::Load(path, messages);
    EXPECT_EQ(file.Text(c.section, c.key), c.given);
    EXPECT_EQ(messages.str(), path + ":2: [" + c.section + "] " + c.key + " = " + c.value + ": " +
                                  c.message + "\n");
    // Once, however often it is read.
    file.Text(c.section, c.key);
    file.ReportUnknownKeys();
    const std::string said = messages.str();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadValues,
    ::testing::Values(
        BadValue{"trigger", "threshold", "49", "80", "not a whole number from 50 to 100; using 80"},
        BadValue{"trigger", "threshold", "8e1", "80",
                 "not a whole number from 50 to 100; using 80"},
        BadValue{"meter", "port", "0", "1", "not a whole number from 1 to 255; using 1"},
        BadValue{"storage", "min_free_mb", "-5", "200",
                 "not a whole number from 0 to 1000000; using 200"},
        BadValue{"mqtt", "port", "99999", "1883", "not a whole number from 1 to 65535; using 1883"},
        BadValue{"recording", "pre_roll", "31", "0", "not a number from 0 to 30; using 0"},
        BadValue{"recording", "pre_roll", "2,5", "0", "not a number from 0 to 30; using 0"},
        BadValue{"assessment", "venue_correction", "nan", "0",
                 "not a number from -30 to 30; using 0"},
        BadValue{"meter", "calibration_reference", "10", "",
                 "not a number from 20 to 150; using nothing"},
        BadValue{"desktop", "tray", "ja", "true",
                 "not one of true, false, yes, no, on, off, 1, 0; using true"},
        BadValue{"recording", "speech", "Flag", "flag",
                 "not one of keep, flag, withhold; using flag"},
        BadValue{"assessment", "area", "wohngebiet", "WA",
                 "not one of industrie, gewerbe, urban, kern, dorf, misch, WA, WR, kur, innen; "
                 "using WA"},
        BadValue{"assessment", "mode", "nacht, disco", "nachbarschaft",
                 "'disco' is not one of nachbarschaft, veranstaltung, venue, nacht, "
                 "arbeitsplatz; using nachbarschaft"},
        BadValue{"assessment", "mode", ",", "nachbarschaft",
                 "none of nachbarschaft, veranstaltung, venue, nacht, arbeitsplatz; using "
                 "nachbarschaft"},
        BadValue{"mqtt", "topic", "hof/#", "",
                 "not a topic to publish under (no +, #, empty level, leading $ or /); using "
                 "nothing"},
        BadValue{"mqtt", "client_id", "zwei worte", "",
                 "not 1 to 128 characters without blanks; using nothing"},
        BadValue{"metrics", "listen", "9713", "",
                 "not host:port with a port from 1 to 65535; using nothing"},
        BadValue{"metrics", "listen", "[::1:9713", "",
                 "not host:port with a port from 1 to 65535; using nothing"}));

// Good values pass as they are written, the choices in any case where the
// reader takes them so.
TEST(KeyTable, GoodValuesFit) {
    struct Case {
        const char *section, *key, *value;
    } cases[] = {
        {"trigger", "threshold", "50"},      {"trigger", "threshold", "100"},
        {"recording", "pre_roll", "2.5"},    {"assessment", "venue_correction", "-30"},
        {"assessment", "area", "wa"},        {"assessment", "mode", "Nacht, venue"},
        {"desktop", "notifications", "off"}, {"mqtt", "topic", "halle/pegel"},
        {"metrics", "listen", "[::1]:9713"}, {"metrics", "listen", "0.0.0.0:9713"},
        {"storage", "directory", "~/Lärm"},  {"report", "location", "Hof 3; 2. Stock"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(settings::Refusal(settings::KeyOf(c.section, c.key), c.value), "")
            << c.section << " " << c.key << " = " << c.value;
}

} // namespace
