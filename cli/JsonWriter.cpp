/*
 * Appends JSON tokens to m_text as the caller names them, with no tree in between. Each value
 * writer and Key first goes through BeforeValue, which decides on a comma from two pieces of
 * state: m_afterKey and the m_firstInScope stack. Begin calls push a scope and End calls pop it,
 * so they must be paired, and inside an object each value needs a Key before it. Nothing here
 * checks that order.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>

namespace {

// The length of the well-formed UTF-8 sequence at text[pos], or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // No overlong forms, no surrogates.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // The second byte's range alone bars four-byte forms of code points below U+10000 (F0 80
        // to F0 8F) and those above U+10FFFF (F4 90 and up).
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text
    // counts as malformed.
    if (pos + length > text.size()) {
        return 0;
    }
    if (byte(pos + 1) < low || byte(pos + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(pos + i) < 0x80 || byte(pos + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string CJsonWriter::Quote(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (std::size_t pos = 0; pos < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[pos]);
        const std::size_t length = Utf8SequenceLength(utf8, pos);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a malformed byte
            // Only one byte is skipped, so decoding resumes at the very next one: E2 82 41 gives
            // two U+FFFD and then 'A'.
            ++pos;
            continue;
        }
        if (length > 1) {
            out.append(utf8.substr(pos, length));
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        pos += length;
    }
    out += '"';
    return out;
}

void CJsonWriter::BeforeValue() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_firstInScope.empty()) {
        // For [1,2] the flag is true at 1, so no comma is written, and false at 2, so one is.
        if (!m_firstInScope.back()) {
            m_text += ',';
        }
        m_firstInScope.back() = false;
    }
}

void CJsonWriter::BeginObject() {
    BeforeValue();
    m_text += '{';
    m_firstInScope.push_back(true);
}

void CJsonWriter::EndObject() {
    m_text += '}';
    // The enclosing scope's flag was already cleared when this object began, so its next sibling
    // gets a comma.
    m_firstInScope.pop_back();
}

void CJsonWriter::BeginArray() {
    BeforeValue();
    m_text += '[';
    m_firstInScope.push_back(true);
}

void CJsonWriter::EndArray() {
    m_text += ']';
    m_firstInScope.pop_back();
}

void CJsonWriter::Key(std::string_view utf8) {
    BeforeValue();
    m_text += Quote(utf8);
    m_text += ':';
    m_afterKey = true;
}

void CJsonWriter::String(std::string_view utf8) {
    BeforeValue();
    m_text += Quote(utf8);
}

void CJsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    m_text.append(buffer, result.ptr);
}

void CJsonWriter::Number(double value, int decimals) {
    BeforeValue();
    // JSON has no NaN or infinity.
    if (!std::isfinite(value)) {
        m_text += "null";
        return;
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // Fixed notation of a huge value, such as 1e300 with its 301 digits, does not fit the buffer
    // and is written as null.
    if (result.ec != std::errc()) {
        m_text += "null";
        return;
    }
    m_text.append(buffer, result.ptr);
}

void CJsonWriter::Bool(bool value) {
    BeforeValue();
    m_text += value ? "true" : "false";
}

void CJsonWriter::Null() {
    BeforeValue();
    m_text += "null";
}
