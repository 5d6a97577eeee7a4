/*
 * Converts an identifier between its 16 stored bytes, its fields and its text. Read and Write
 * mirror each other byte by byte, so the result does not depend on the machine's byte order. The
 * caller provides 16 bytes at p, as neither of them checks a length. ToString and FromString work
 * on the text form, which shows the first three fields with their high byte first.
 */
#include "asf/AsfGuid.h"

#include <cstdio>

CAsfGuid CAsfGuid::Read(const std::uint8_t* p) {
    CAsfGuid guid;
    guid.m_data1 = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                   (std::uint32_t{p[3]} << 24);
    guid.m_data2 = static_cast<std::uint16_t>(p[4] | (p[5] << 8));
    guid.m_data3 = static_cast<std::uint16_t>(p[6] | (p[7] << 8));
    for (int i = 0; i < 8; ++i) {
        guid.m_data4[i] = p[8 + i];
    }
    return guid;
}

void CAsfGuid::Write(std::uint8_t* p) const {
    p[0] = static_cast<std::uint8_t>(m_data1);
    p[1] = static_cast<std::uint8_t>(m_data1 >> 8);
    p[2] = static_cast<std::uint8_t>(m_data1 >> 16);
    p[3] = static_cast<std::uint8_t>(m_data1 >> 24);
    p[4] = static_cast<std::uint8_t>(m_data2);
    p[5] = static_cast<std::uint8_t>(m_data2 >> 8);
    p[6] = static_cast<std::uint8_t>(m_data3);
    p[7] = static_cast<std::uint8_t>(m_data3 >> 8);
    for (int i = 0; i < 8; ++i) {
        p[8 + i] = m_data4[i];
    }
}

std::string CAsfGuid::ToString() const {
    // 36 characters and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(m_data1), static_cast<unsigned>(m_data2),
                  static_cast<unsigned>(m_data3), m_data4[0], m_data4[1], m_data4[2], m_data4[3],
                  m_data4[4], m_data4[5], m_data4[6], m_data4[7]);
    return text;
}

std::optional<CAsfGuid> CAsfGuid::FromString(std::string_view text) {
    // Braces are removed only as a pair around 36 characters; text with a single brace keeps its
    // length of 37 and is refused by ParseText.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    CAsfGuid guid;
    if (!AsfGuidDetail::ParseText(text, guid)) {
        return std::nullopt;
    }
    return guid;
}
