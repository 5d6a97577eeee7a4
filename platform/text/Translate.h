#pragma once
// Messages in the user's language. Every message a user can see is written
// in English in the code and looked up in the program's catalogue at the
// moment it is shown; the catalogue's language is chosen once at start-up.

#include <initializer_list>
#include <string>
#include <string_view>

// Marks a literal for the catalogue where it is stored (a table) rather than
// shown; the code that shows it passes it through Tr.
#define N_(text) text

// The languages messages can be shown in, and the choice left to the locale.
enum class EMessageLanguage {
    English,     // the texts as the code writes them
    Chinese,     // Simplified Chinese, from the catalogue
    FromLocale,  // Chinese when the locale's language is Chinese, English otherwise
};

// Chooses the message language once, at start-up, before any message is made:
// the desktop programs ask for Chinese whatever the locale, the command-line
// tools for FromLocale. The catalogue is looked for in <folder of the
// executable>/../share/locale, then in the installed locale folder; argv0
// stands in for the executable's path when /proc/self/exe cannot be read.
// Returns the language chosen (English or Chinese). Without a catalogue the
// messages stay English. Call it after anything that sets the locale from
// the environment (QApplication does), since Chinese pins LC_MESSAGES.
EMessageLanguage InitMessageLanguage(EMessageLanguage wanted, const char* argv0);

// The language messages are shown in (English until InitMessageLanguage).
[[nodiscard]] EMessageLanguage MessageLanguage();

// Whether the locale environment asks for Chinese messages, read as gettext
// reads it: the locale is the first set of LC_ALL, LC_MESSAGES and LANG; unless
// it is "C" or "POSIX", a LANGUAGE list decides (its first English or Chinese
// entry; neither: English), else the locale does. zh or zh_* is Chinese. The
// locale need not be installed.
[[nodiscard]] bool LocaleAsksForChinese();

// The translation of msgid (an English UTF-8 literal) in the message
// language, or msgid itself when the catalogue has none.
const char* Tr(const char* msgid);

// The system's text for an errno value ("No space left on device") in the
// message language, so that it reads as the line around it does.
[[nodiscard]] std::string SystemErrorText(int error);

// Tr(msgid) with the placeholders {1} to {9} replaced by args in their
// order, so a translation may put them where its language wants them. A
// placeholder without an argument is left as it stands.
std::string TrFormat(const char* msgid, std::initializer_list<std::string_view> args);
