#include "probe.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "monitor.h"

namespace probe {
namespace {

std::string Quoted(const QString &text) {
    std::string out = "\"";
    for (unsigned char c : text.toStdString()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

std::string Shortest(double value) {
    char digits[64];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc() ? std::string(digits, end) : std::string("?");
}

template <typename Control> QString TextOf(const QWidget &window, const char *name) {
    const auto *control = window.findChild<const Control *>(name);
    return control ? control->text() : QString();
}

std::string Buttons(const QWidget &window) {
    std::string states;
    for (const char *name : {"Command1", "Command2", "Command3", "Command4"}) {
        const auto *button = window.findChild<const QPushButton *>(name);
        states += button && button->isEnabled() ? '1' : '0';
    }
    return states;
}

} // namespace

std::chrono::milliseconds TickInterval(std::chrono::milliseconds builtIn) {
    const char *text = std::getenv("SCHALLWARTE_TICK_MS");
    if (!text || !*text)
        return builtIn;
    int ms = 0;
    const char *end = text + std::char_traits<char>::length(text);
    auto [stop, error] = std::from_chars(text, end, ms);
    if (error != std::errc() || stop != end || ms < 1)
        return builtIn;
    return std::chrono::milliseconds(ms);
}

void Report(const char *operation, const Monitor &state, const QWidget &window,
            std::chrono::microseconds took) {
    std::string line = "probe ";
    line += operation;
    line += " raw=" + std::to_string(state.RawReading);
    line += " level=" + Shortest(state.Level);
    line += " count=" + std::to_string(state.TriggerCount);
    line += " text2=" + Quoted(TextOf<QLineEdit>(window, "Text2"));
    line += " title=" + Quoted(window.windowTitle());
    line += " buttons=" + Buttons(window);
    line += " threshold=" + std::to_string(state.Threshold);
    line += " next=" + std::to_string(state.FileNumber);
    line += " file=" + Quoted(QString::fromStdString(state.RecordFile));
    line += " label1=" + Quoted(TextOf<QLabel>(window, "Label1"));
    line += " caption2=" + Quoted(TextOf<QPushButton>(window, "Command2"));
    line += " us=" + std::to_string(took.count());
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace probe
