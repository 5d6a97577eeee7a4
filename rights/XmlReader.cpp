#include "rights/XmlReader.h"

#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/XmlText.h"

namespace {

// Names are limited to ASCII. The colon counts as an ordinary character, so a prefix stays part of
// the name and no namespace is resolved.
bool IsNameStart(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':';
}

bool IsNameUnit(char16_t c) {
    return IsNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

// A character beyond U+FFFF takes two UTF-16 units: U+10FFFF less 0x10000 is 0xFFFFF, which gives
// 0xDBFF and 0xDFFF. The caller must keep surrogate values out, since they would be appended as
// they are.
void AppendCodePoint(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(c);
    }
}

}  // namespace

// Makes the failure permanent. After an error m_pos may stand in the middle of a construct, and
// reading on from there would give false tokens.
HRESULT CXmlReader::Fail(std::string detail) {
    m_failure = RIGHTS_E_HEADER_INVALID;
    m_failureDetail = std::move(detail);
    return RightsFail(m_failure, m_failureDetail);
}

// The position is an index in UTF-16 units from 0, so a character beyond U+FFFF in front of it
// counts as two.
HRESULT CXmlReader::Malformed(std::size_t position, std::string_view what) {
    return Fail(TrFormat("The header is not well-formed XML at position {1}: {2}.",
                         {std::to_string(position), what}));
}

// May stop at the end of the text, so callers test m_pos again before they read a unit.
void CXmlReader::SkipSpace() {
    while (m_pos < m_text.size() && IsXmlSpace(m_text[m_pos])) {
        ++m_pos;
    }
}

// Takes a surrogate pair as one character. Callers copy the source units between the old and the
// new m_pos.
HRESULT CXmlReader::ReadCharacter(char32_t& c) {
    const std::size_t start = m_pos;
    if (!NextCodePoint(m_text, m_pos, c)) {
        return Malformed(start, Tr("a lone UTF-16 surrogate"));
    }
    if (!IsXmlCharacter(c)) {
        return Malformed(start,
                         TrFormat("{1}, a character XML does not admit", {CodePointName(c)}));
    }
    return S_OK;
}

HRESULT CXmlReader::ReadReference(std::u16string& out) {
    const std::size_t start = m_pos;  // at '&'
    const std::size_t semicolon = m_text.find(u';', start);
    // The longest reference we read is "&#x10FFFF;" or "&#1114111;".
    if (semicolon == std::u16string_view::npos || semicolon - start > 10) {
        return Malformed(start, Tr("an '&' that does not begin an entity or character reference"));
    }
    const std::u16string_view body = m_text.substr(start + 1, semicolon - start - 1);
    m_pos = semicolon + 1;
    static const struct {
        std::u16string_view name;
        char16_t value;
    } kEntities[] = {
        {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
    for (const auto& entity : kEntities) {
        if (body == entity.name) {
            out += entity.value;
            return S_OK;
        }
    }
    if (body.size() < 2 || body[0] != u'#') {
        return Malformed(start, Tr("an entity other than the five predefined ones"));
    }
    const bool hex = body[1] == u'x';
    const std::u16string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) {
        return Malformed(start, Tr("a character reference without digits"));
    }
    char32_t value = 0;
    for (char16_t d : digits) {
        const int digit = hex ? HexDigitValue(d) : d >= u'0' && d <= u'9' ? d - u'0' : -1;
        if (digit < 0) {
            return Malformed(start,
                             Tr("a character reference with a character that is not a digit"));
        }
        // At most 7 digits, so this cannot overflow.
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (!IsXmlCharacter(value)) {
        return Malformed(start, TrFormat("a character reference to {1}, a character XML does "
                                         "not admit",
                                         {CodePointName(value)}));
    }
    AppendCodePoint(out, value);
    return S_OK;
}

HRESULT CXmlReader::ReadName(std::u16string& name) {
    const std::size_t start = m_pos;
    name.clear();
    if (m_pos >= m_text.size() || !IsNameStart(m_text[m_pos])) {
        if (m_pos < m_text.size() && m_text[m_pos] >= 0x80) {
            return Fail(TrFormat("The header uses a name outside its vocabulary at position {1}.",
                                 {std::to_string(start)}));
        }
        return Malformed(start, Tr("a name was expected"));
    }
    while (m_pos < m_text.size() && IsNameUnit(m_text[m_pos])) {
        // Tested before a unit is added, so a name of exactly kMaxNameUnits passes and one more
        // unit fails.
        if (m_pos - start >= kMaxNameUnits) {
            return Malformed(start, Tr("a name longer than the header's names"));
        }
        name += m_text[m_pos++];
    }
    // Without this test the name would end in front of the non-ASCII character, and the fault
    // would be reported later as something else.
    if (m_pos < m_text.size() && m_text[m_pos] >= 0x80) {
        return Fail(TrFormat("The header uses a name outside its vocabulary at position {1}.",
                             {std::to_string(start)}));
    }
    return S_OK;
}

// Called with m_pos at '<'. On success begin and end enclose the tag's exact range in the source,
// with end just past the '>'.
HRESULT CXmlReader::ReadTag(CXmlToken& token) {
    token.begin = m_pos;
    ++m_pos;  // '<'
    if (m_pos >= m_text.size()) {
        return Malformed(token.begin, Tr("the text ends inside a tag"));
    }
    const char16_t first = m_text[m_pos];
    if (first == u'!') {
        return Malformed(token.begin,
                         Tr("comments, CDATA sections and document type declarations are not "
                            "allowed in a header"));
    }
    if (first == u'?') {
        return Malformed(
            token.begin,
            Tr("processing instructions and XML declarations are not allowed in a header"));
    }
    if (first == u'/') {
        ++m_pos;
        token.kind = XmlTokenKind::EndTag;
        // White space may follow the name, but not stand between the slash and the name, where
        // ReadName would find no name start.
        HRESULT status = ReadName(token.name);
        if (FAILED(status)) {
            return status;
        }
        SkipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != u'>') {
            return Malformed(token.begin, Tr("an end tag that is not closed by '>'"));
        }
        token.end = ++m_pos;
        return S_OK;
    }
    token.kind = XmlTokenKind::StartTag;
    HRESULT status = ReadName(token.name);
    if (FAILED(status)) {
        return status;
    }
    // One pass reads one attribute or finishes the tag. The two ways to finish are tested before
    // the rule on white space, because a tag may close straight after a name or a value.
    for (;;) {
        const std::size_t beforeSpace = m_pos;
        SkipSpace();
        if (m_pos >= m_text.size()) {
            return Malformed(token.begin, Tr("the text ends inside a tag"));
        }
        if (m_text[m_pos] == u'>') {
            token.end = ++m_pos;
            return S_OK;
        }
        if (m_text[m_pos] == u'/') {
            if (m_pos + 1 >= m_text.size() || m_text[m_pos + 1] != u'>') {
                return Malformed(m_pos, Tr("a '/' in a tag that is not followed by '>'"));
            }
            m_pos += 2;
            token.end = m_pos;
            // An empty element gives two tokens: this start tag and, at the following call of
            // Next, an end tag of the same name. The caller needs no special case for it.
            m_pendingEnd = true;
            m_pendingName = token.name;
            return S_OK;
        }
        if (beforeSpace == m_pos) {
            return Malformed(m_pos, Tr("attributes must be separated by white space"));
        }
        // Tested before the attribute is read. The limit also keeps the comparison with the
        // earlier names short.
        if (token.attributes.size() >= kMaxAttributes) {
            return Malformed(m_pos, Tr("more attributes than any header element has"));
        }
        CXmlAttribute attribute;
        const std::size_t attributeStart = m_pos;
        status = ReadName(attribute.name);
        if (FAILED(status)) {
            return status;
        }
        // Names are compared as written, prefix included.
        for (const CXmlAttribute& other : token.attributes) {
            if (other.name == attribute.name) {
                return Malformed(attributeStart, Tr("an attribute given twice in one tag"));
            }
        }
        SkipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != u'=') {
            return Malformed(m_pos, Tr("an attribute without '='"));
        }
        ++m_pos;
        SkipSpace();
        if (m_pos >= m_text.size() || (m_text[m_pos] != u'"' && m_text[m_pos] != u'\'')) {
            return Malformed(m_pos, Tr("an attribute value that is not in quotes"));
        }
        // The value ends at the same kind of quote that opened it; the other kind is plain data
        // inside.
        const char16_t quote = m_text[m_pos++];
        for (;;) {
            if (m_pos >= m_text.size()) {
                return Malformed(attributeStart, Tr("an attribute value that is never closed"));
            }
            const char16_t c = m_text[m_pos];
            if (c == quote) {
                ++m_pos;
                break;
            }
            if (c == u'<') {
                return Malformed(m_pos, Tr("a '<' inside an attribute value"));
            }
            // A reference to a line feed stays a line feed in the value, while a raw one becomes a
            // space below.
            if (c == u'&') {
                status = ReadReference(attribute.value);
                if (FAILED(status)) {
                    return status;
                }
                continue;
            }
            if (c == u'\r' || c == u'\n' || c == u'\t') {
                // Line ends and tabs in attribute values read as spaces; a
                // CR LF pair reads as one.
                if (c == u'\r' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'\n') {
                    ++m_pos;
                }
                ++m_pos;
                attribute.value += u' ';
                continue;
            }
            const std::size_t start = m_pos;
            char32_t codePoint;
            status = ReadCharacter(codePoint);
            if (FAILED(status)) {
                return status;
            }
            attribute.value.append(m_text.substr(start, m_pos - start));
        }
        token.attributes.push_back(std::move(attribute));
    }
}

// Gathers everything up to '<' or the end of the text into one token, resolved references
// included, so the text between two tags is not split.
HRESULT CXmlReader::ReadText(CXmlToken& token) {
    token.kind = XmlTokenKind::Text;
    token.begin = m_pos;
    token.onlyRawSpace = true;
    while (m_pos < m_text.size() && m_text[m_pos] != u'<') {
        const char16_t c = m_text[m_pos];
        if (c == u'&') {
            // Even a reference to a space clears the flag, which stands for white space written
            // directly.
            token.onlyRawSpace = false;
            HRESULT status = ReadReference(token.text);
            if (FAILED(status)) {
                return status;
            }
            continue;
        }
        if (c == u'\r') {
            // A CR LF pair and a lone CR both read as one line feed.
            if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == u'\n') {
                ++m_pos;
            }
            ++m_pos;
            token.text += u'\n';
            continue;
        }
        // Looks back in the source and not in token.text, so brackets or a '>' written as
        // references do not count. The test m_pos >= 2 keeps the index from going below 0, and the
        // position reported is that of the first bracket.
        if (c == u'>' && m_pos >= 2 && m_text[m_pos - 1] == u']' && m_text[m_pos - 2] == u']' &&
            m_pos - 2 >= token.begin) {
            return Malformed(m_pos - 2, Tr("\"]]>\" in character data"));
        }
        if (!IsXmlSpace(c)) {
            token.onlyRawSpace = false;
        }
        const std::size_t start = m_pos;
        char32_t codePoint;
        HRESULT status = ReadCharacter(codePoint);
        if (FAILED(status)) {
            return status;
        }
        token.text.append(m_text.substr(start, m_pos - start));
    }
    token.end = m_pos;
    return S_OK;
}

HRESULT CXmlReader::Next(CXmlToken& token) {
    token = CXmlToken();
    if (FAILED(m_failure)) {
        return RightsFail(m_failure, m_failureDetail);
    }
    // Must come before the test for the end of the text: an empty element can be the last thing in
    // it, and its end tag would otherwise be lost. The token has no width, as no characters of its
    // own stand for it.
    if (m_pendingEnd) {
        m_pendingEnd = false;
        token.kind = XmlTokenKind::EndTag;
        token.name = std::move(m_pendingName);
        token.begin = token.end = m_pos;
        return S_OK;
    }
    // Further calls return this token again, since m_pos no longer moves.
    if (m_pos >= m_text.size()) {
        token.kind = XmlTokenKind::End;
        token.begin = token.end = m_pos;
        return S_OK;
    }
    if (m_text[m_pos] == u'<') {
        return ReadTag(token);
    }
    // At least one unit other than '<' is left here, so a text token is not empty.
    return ReadText(token);
}
