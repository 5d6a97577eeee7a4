/*
 * Reads a JSON text into a tree of CJsonValue nodes by recursive descent and looks up members and
 * elements in it. Parse has the bytes checked as UTF-8 first, then the parser walks the text once
 * with a single cursor, m_pos, which its methods share. The method for a value starts with the
 * cursor on its first character and leaves it just past the last; a value that fails ends the
 * whole parse.
 */
#include "JsonValue.h"

#include <cstdlib>

// Keeps a reference to the text, so the text must outlive the parser. The cursor is not rewound,
// so one parser serves one ParseDocument call.
class CJsonParser {
public:
    explicit CJsonParser(const std::string& text) : m_text(text) {}

    bool ParseDocument(CJsonValue& value) {
        SkipSpace();
        if (!ParseValue(value, 0)) {
            return false;
        }
        SkipSpace();
        // Anything but white space after the value makes the document invalid, as in "1 2".
        return m_pos == m_text.size();
    }

private:
    // Bounds the recursion, and with it the stack that nested input can use. The outermost value
    // has depth 0, so 65 nested arrays still parse and a 66th is refused.
    static constexpr int kMaxDepth = 64;

    void SkipSpace() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    // Moves the cursor only on a full match; compare stops at the end of the text, so a cut-off
    // "tru" simply differs. What follows the word is left to the caller: in "truex" the x is
    // refused where a comma, a bracket or the end is due.
    bool Literal(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0) {
            return false;
        }
        m_pos += w.size();
        return true;
    }

    bool ParseValue(CJsonValue& value, int depth) {
        if (depth > kMaxDepth || m_pos >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_pos];
        if (c == '{') {
            return ParseObject(value, depth);
        }
        if (c == '[') {
            return ParseArray(value, depth);
        }
        if (c == '"') {
            value.m_type = CJsonValue::Type::String;
            return ParseString(value.m_string);
        }
        if (c == 't' || c == 'f') {
            value.m_type = CJsonValue::Type::Bool;
            value.m_bool = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value.m_type = CJsonValue::Type::Null;
            return Literal("null");
        }
        // Any other character lands here and fails unless it is a minus or a digit.
        return ParseNumber(value);
    }

    // Checks the JSON grammar before strtod sees the text, because strtod alone would also take
    // forms such as "0x10", "inf" or "1.".
    bool ParseNumber(CJsonValue& value) {
        const std::size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') {
            ++m_pos;
        }
        if (m_pos >= m_text.size() || !IsDigit(m_text[m_pos])) {
            return false;
        }
        // A leading zero stands alone: for "01" the cursor stops at the 1, which the caller then
        // refuses.
        if (m_text[m_pos] == '0') {
            ++m_pos;
        } else {
            Digits();
        }
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (!Digits()) {
                return false;
            }
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
                ++m_pos;
            }
            if (!Digits()) {
                return false;
            }
        }
        value.m_type = CJsonValue::Type::Number;
        value.m_number = std::strtod(m_text.substr(start, m_pos - start).c_str(), nullptr);
        return true;
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    // Skips a run of digits and tells whether there was at least one, which a fraction and an
    // exponent both need.
    bool Digits() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && IsDigit(m_text[m_pos])) {
            ++m_pos;
        }
        return m_pos > start;
    }

    // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9. On failure out may
    // hold a partial value.
    bool Hex4(unsigned& out) {
        if (m_pos + 4 > m_text.size()) {
            return false;
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                out |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                out |= c - 'A' + 10;
            } else {
                return false;
            }
        }
        return true;
    }

    // Splits a code point into six-bit groups behind a lead byte that tells the length. 0xE9 takes
    // two bytes: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9. ParseEscape passes neither surrogates
    // nor values above 0x10FFFF.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool ParseEscape(std::string& out) {
        if (m_pos >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_pos++];
        switch (c) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        unsigned cp = 0;
        if (!Hex4(cp)) {
            return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        AppendUtf8(out, cp);
        return true;
    }

    // Serves both string values and member names; the caller has already seen the opening quote.
    // Text that ends before the closing quote is refused.
    bool ParseString(std::string& out) {
        ++m_pos;  // the opening quote
        out.clear();
        while (m_pos < m_text.size()) {
            // Unsigned, because where char is signed the bytes of a multi-byte character would be
            // negative and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) {
                return false;  // control characters must be escaped
            }
            ++m_pos;
            if (c == '\\') {
                if (!ParseEscape(out)) {
                    return false;
                }
            } else {
                out += static_cast<char>(c);
            }
        }
        return false;
    }

    bool ParseArray(CJsonValue& value, int depth) {
        value.m_type = CJsonValue::Type::Array;
        ++m_pos;
        SkipSpace();
        // Only here may the bracket follow without an element. After a comma the loop demands a
        // value, so "[1,]" fails.
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            SkipSpace();
            CJsonValue element;
            if (!ParseValue(element, depth + 1)) {
                return false;
            }
            value.m_elements.push_back(std::move(element));
            SkipSpace();
            if (m_pos >= m_text.size()) {
                return false;
            }
            // Consumes the character whatever it is, so the comma test below looks one position
            // back.
            if (m_text[m_pos++] == ']') {
                return true;
            }
            if (m_text[m_pos - 1] != ',') {
                return false;
            }
        }
    }

    bool ParseObject(CJsonValue& value, int depth) {
        value.m_type = CJsonValue::Type::Object;
        ++m_pos;
        SkipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            SkipSpace();
            std::string key;
            if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !ParseString(key)) {
                return false;
            }
            SkipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos++] != ':') {
                return false;
            }
            SkipSpace();
            CJsonValue member;
            // The value is parsed before its name is checked, so a repeated name fails only once
            // its second value has been read.
            if (!ParseValue(member, depth + 1) || value.m_members.count(key)) {
                return false;  // duplicate names are refused too
            }
            value.m_members.emplace(std::move(key), std::move(member));
            SkipSpace();
            if (m_pos >= m_text.size()) {
                return false;
            }
            if (m_text[m_pos++] == '}') {
                return true;
            }
            if (m_text[m_pos - 1] != ',') {
                return false;
            }
        }
    }

    const std::string& m_text;
    // Never exceeds m_text.size(), which Literal relies on: compare throws when its start lies
    // past the end.
    std::size_t m_pos = 0;
};

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            ++pos;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms
            // of ASCII characters.
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // Only the second byte has a narrower range: after 0xE0 or 0xF0 a lower one would be
            // overlong, after 0xED a higher one would be a surrogate, and after 0xF4 a higher one
            // would pass U+10FFFF.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (pos + length > text.size()) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[pos + i]);
            const unsigned char min = i == 1 ? low : 0x80;
            const unsigned char max = i == 1 ? high : 0xBF;
            if (c < min || c > max) {
                return false;
            }
        }
        pos += length;
    }
    return true;
}

}  // namespace

bool CJsonValue::Parse(const std::string& text, CJsonValue& value) {
    // Clears what an earlier parse left, since elements and members are only ever added. The text
    // must therefore not be a string held inside value. After a failure, value may hold the part
    // read so far.
    value = CJsonValue();
    return IsValidUtf8(text) && CJsonParser(text).ParseDocument(value);
}

// A missing name yields a shared empty value instead of an error, so a chain such as v["a"]["b"]
// works even when "a" is absent. The lookup adds no member.
const CJsonValue& CJsonValue::operator[](const std::string& key) const {
    static const CJsonValue kNull;
    const auto found = m_members.find(key);
    return found == m_members.end() ? kNull : found->second;
}

const CJsonValue& CJsonValue::operator[](std::size_t index) const {
    static const CJsonValue kNull;
    // An index past the end gives the shared empty value, as does any index into a value without
    // elements.
    return index < m_elements.size() ? m_elements[index] : kNull;
}
