#include "messages.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <libintl.h>

#ifndef SCHALLWARTE_LOCALEDIR
#error "SCHALLWARTE_LOCALEDIR comes from CMake: the installed share/locale"
#endif

namespace messages {

namespace {
constexpr const char *kDomain = "schallwarte";

std::string FindLocaleDirectory() {
    // bin/schallwarte next to share/locale: the build tree and any prefix.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto here = self.parent_path().parent_path() / "share" / "locale";
        if (std::filesystem::exists(here / "de" / "LC_MESSAGES" / "schallwarte.mo", error))
            return here.string();
    }
    return SCHALLWARTE_LOCALEDIR;
}

// Once, from whichever thread asks first.
void Bind() {
    static const bool bound = [] {
        bindtextdomain(kDomain, LocaleDirectory());
        // UTF-8 whatever LC_CTYPE says.
        bind_textdomain_codeset(kDomain, "UTF-8");
        return true;
    }();
    (void)bound;
}
} // namespace

const char *LocaleDirectory() {
    static const std::string directory = FindLocaleDirectory();
    return directory.c_str();
}

void Init() {
    // Only the messages follow the locale: numbers keep their '.', so every
    // figure written for a machine stays as it is.
    std::setlocale(LC_MESSAGES, "");
    Bind();
}

const char *Tr(const char *english) {
    Bind();
    return dgettext(kDomain, english);
}

const char *TrN(const char *one, const char *many, unsigned long n) {
    Bind();
    return dngettext(kDomain, one, many, n);
}

const char *Language() {
    // TRANSLATORS: this catalogue's language code, for the report's <html lang>.
    return _("en");
}

char DecimalPoint() {
    // TRANSLATORS: the decimal separator in texts for people: one character.
    const char *point = _(".");
    return point[0] && !point[1] ? point[0] : '.';
}

std::string Format(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

} // namespace messages
