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

// The translation of msgid (an English UTF-8 literal) in the message
// language, or msgid itself when the catalogue has none.
const char* Tr(const char* msgid);

// Tr(msgid) with the placeholders {1} to {9} replaced by args in their
// order, so a translation may put them where its language wants them. A
// placeholder without an argument is left as it stands.
std::string TrFormat(const char* msgid, std::initializer_list<std::string_view> args);
