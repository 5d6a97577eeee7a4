#pragma once
// Characters and escaping of the header's XML. A header carries only the
// characters XML 1.0 admits (tab, line feed, carriage return, U+0020..U+D7FF,
// U+E000..U+FFFD, U+10000..U+10FFFF); a text holding any other is refused,
// never altered. Escaping writes & < > " ' as the five predefined entities
// and tab, line feed and carriage return as character references, so every
// text comes back exactly, also through a general XML parser's white-space
// and line-end rules.

#include <cstddef>
#include <string>
#include <string_view>

#include "rights/RightsErrors.h"

// True for a code point XML 1.0 admits in a document.
bool IsXmlCharacter(char32_t c);

// True for a raw XML white-space code unit (space, tab, line feed, carriage
// return).
bool IsXmlSpace(char16_t c);

// Checks that text can go into a header: only admitted characters, no lone
// surrogate, at most maxCharacters characters and not empty unless allowEmpty.
// what names the text in the message ("content ID", "licence URL"...); a
// text refused fails with refusal, the status its caller gives such a text.
[[nodiscard]] HRESULT CheckHeaderText(std::u16string_view text, std::string_view what,
                                      std::size_t maxCharacters, bool allowEmpty, HRESULT refusal);

// Appends text to out escaped for element content and attribute values
// alike. The text must have passed CheckHeaderText.
void AppendXmlEscaped(std::u16string& out, std::u16string_view text);
