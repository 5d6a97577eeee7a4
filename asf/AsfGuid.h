#pragma once
// CAsfGuid: a 128-bit ASF object or type identifier, its on-disk form (Data1,
// Data2 and Data3 little-endian, then eight bytes as written) and its text
// form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". Independent of the object
// layer's GUID type so that the container code needs nothing but itself.
//
//     constexpr CAsfGuid kExample = AsfGuidLiteral("75B22630-668E-11CF-A6D9-00AA0062CE6C");
//
// A malformed literal does not compile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/MessageText.h"

struct CAsfGuid {
    std::uint32_t m_data1 = 0;
    std::uint16_t m_data2 = 0;
    std::uint16_t m_data3 = 0;
    std::uint8_t m_data4[8] = {};

    // Reads the 16 bytes at p in on-disk order.
    static CAsfGuid Read(const std::uint8_t* p);

    // Writes the 16 on-disk bytes to p.
    void Write(std::uint8_t* p) const;

    // The upper-case text form without braces.
    std::string ToString() const;

    // Parses the text form, with or without braces; nothing for other text.
    static std::optional<CAsfGuid> FromString(std::string_view text);

    // Two identifiers are equal when all 16 bytes are.
    friend constexpr bool operator==(const CAsfGuid& a, const CAsfGuid& b) {
        if (a.m_data1 != b.m_data1 || a.m_data2 != b.m_data2 || a.m_data3 != b.m_data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.m_data4[i] != b.m_data4[i]) {
                return false;
            }
        }
        return true;
    }
};

// Helpers of AsfGuidLiteral and CAsfGuid::FromString.
namespace AsfGuidDetail {
// Parses exactly "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; false on anything else.
constexpr bool ParseText(std::string_view text, CAsfGuid& out) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return false;
    }
    std::uint8_t bytes[16] = {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        const int hi = HexDigitValue(text[i]);
        const int lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    out.m_data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                  (std::uint32_t{bytes[2]} << 8) | bytes[3];
    out.m_data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    out.m_data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        out.m_data4[i] = bytes[8 + i];
    }
    return true;
}

// Called only when a literal is malformed; not constexpr, so compilation fails.
void MalformedAsfGuidLiteral();
}  // namespace AsfGuidDetail

// A compile-time identifier from its text form (without braces).
consteval CAsfGuid AsfGuidLiteral(std::string_view text) {
    CAsfGuid guid;
    if (!AsfGuidDetail::ParseText(text, guid)) {
        AsfGuidDetail::MalformedAsfGuidLiteral();
    }
    return guid;
}
