#include "XmlText.h"

#include "CodePage.h"

bool IsXmlCharacter(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

CRightsStatus CheckHeaderText(std::u16string_view text, std::string_view what,
                              std::size_t maxCharacters, bool allowEmpty) {
    const std::string name(what);
    if (text.empty() && !allowEmpty) {
        return {RightsError::TextInvalid, "The " + name + " is empty; a header needs one."};
    }
    std::size_t index = 0;
    for (std::size_t pos = 0; pos < text.size(); ++index) {
        char32_t c;
        if (!NextCodePoint(text, pos, c)) {
            return {RightsError::TextInvalid,
                    "The " + name + " contains a lone UTF-16 surrogate at character " +
                        std::to_string(index + 1) + ", which is not a character."};
        }
        if (!IsXmlCharacter(c)) {
            return {RightsError::TextInvalid,
                    "The " + name + " contains " + CodePointName(c) + " at character " +
                        std::to_string(index + 1) +
                        ", which a header cannot carry (XML admits no control characters other "
                        "than tab, line feed and carriage return, and not U+FFFE or U+FFFF)."};
        }
    }
    if (index > maxCharacters) {
        return {RightsError::TextTooLong, "The " + name + " has " + std::to_string(index) +
                                              " characters; a header takes at most " +
                                              std::to_string(maxCharacters) + "."};
    }
    return CRightsStatus::Ok();
}

void AppendXmlEscaped(std::u16string& out, std::u16string_view text) {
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
