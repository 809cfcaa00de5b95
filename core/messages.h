// The program's messages in the user's language: German where the locale
// (LC_ALL, LC_MESSAGES or LANG) is German, English otherwise. The English
// text is the key; po/de.po holds the German. Numbers, file names and
// machine formats are never translated.
#pragma once

#include <string>

namespace messages {

// Takes the language of the messages from the environment; once, early in
// main, before any thread starts. QApplication does the same by itself;
// elsewhere, without it every text is English.
void Init();

// The text in the user's language (UTF-8), or the English one.
const char *Tr(const char *english) __attribute__((format_arg(1)));
// The form for n: one for 1, many otherwise (German and English alike).
const char *TrN(const char *one, const char *many, unsigned long n) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));

// The language of the messages as a code for documents ("en", "de"), and
// the decimal separator that goes with it in texts for people (never in
// machine formats).
const char *Language();
char DecimalPoint();

// printf into a string: for translated texts with places for words, whose
// order a translation may change ("%2$s ... %1$s").
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Where the catalogues are looked for: share/locale next to the program's
// own directory when there is one, else the installed one.
const char *LocaleDirectory();

} // namespace messages

// Marks a text for the catalogue and translates it.
#define _(english) ::messages::Tr(english)
// Marks a text for the catalogue only: translated later with _(variable).
#define N_(english) english
