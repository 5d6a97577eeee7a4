/*
 * Decides which texts a header can carry and writes them in escaped form. CheckHeaderText walks
 * the UTF-16 text one code point at a time, asks IsXmlCharacter about each, and stops with the
 * caller's status at the first that does not fit. AppendXmlEscaped then works on single code units
 * and has no way to report a failure, so refusing belongs to the check before it.
 */
#include "rights/XmlText.h"

#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

bool IsXmlCharacter(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

HRESULT CheckHeaderText(std::u16string_view text, std::string_view what, std::size_t maxCharacters,
                        bool allowEmpty, HRESULT refusal) {
    if (text.empty() && !allowEmpty) {
        return RightsFail(refusal, TrFormat("The {1} is empty; a header needs one.", {what}));
    }
    // pos counts code units and is moved by NextCodePoint; index counts characters, so a surrogate
    // pair adds one. "a", U+1F600 and "b" are 4 units but 3 characters, and a bad character after
    // them is reported as character 4.
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < text.size(); ++index) {
        char32_t c;
        if (!NextCodePoint(text, pos, c)) {
            return RightsFail(refusal, TrFormat("The {1} contains a lone UTF-16 surrogate at "
                                                "character {2}, which is not a character.",
                                                {what, std::to_string(index + 1)}));
        }
        if (!IsXmlCharacter(c)) {
            return RightsFail(
                refusal,
                TrFormat("The {1} contains {2} at character {3}, which a header cannot carry (XML "
                         "admits no control characters other than tab, line feed and carriage "
                         "return, and not U+FFFE or U+FFFF).",
                         {what, CodePointName(c), std::to_string(index + 1)}));
        }
    }
    // Judged after the walk, so a bad character is reported before excess length. Exactly
    // maxCharacters passes.
    if (index > maxCharacters) {
        return RightsFail(refusal,
                          TrFormat("The {1} has {2} characters; a header takes at most {3}.",
                                   {what, std::to_string(index), std::to_string(maxCharacters)}));
    }
    return S_OK;
}

void AppendXmlEscaped(std::u16string& out, std::u16string_view text) {
    // Going unit by unit cannot split a character: the escaped ones are all ASCII, so both halves
    // of a surrogate pair reach the default case and are copied unchanged.
    for (char16_t c : text) {
        switch (c) {
            case u'&':
                out += u"&amp;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            case u'"':
                out += u"&quot;";
                break;
            case u'\'':
                out += u"&apos;";
                break;
            case u'\t':
                out += u"&#9;";
                break;
            case u'\n':
                out += u"&#10;";
                break;
            case u'\r':
                out += u"&#13;";
                break;
            default:
                out += c;
        }
    }
}
