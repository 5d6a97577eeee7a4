#pragma once
// 128-bit identifiers of classes (CLSID) and interfaces (IID), their text
// form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and a way to write one as a
// compile-time constant:
//
//     constexpr IID IID_IExample = "{0B4ECB7A-5F65-4C65-B509-F0BAA2043BC9}"_guid;
//
// A malformed literal does not compile.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/com/OleChar.h"
#include "platform/text/MessageText.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    // Two identifiers are equal when all 16 bytes are.
    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
};

using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
using LPCLSID = CLSID*;

// The identifier of nothing, all zero.
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Number of characters of the text form, braces included.
inline constexpr std::size_t kGuidTextLength = 38;

namespace GuidDetail {

// Reads count hex digits at text[pos]; false when one is not a hex digit.
template <class Char>
constexpr bool ReadHex(std::basic_string_view<Char> text, std::size_t pos, std::size_t count,
                       std::uint32_t& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = HexDigitValue(text[pos + i]);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

template <class Char>
constexpr std::optional<GUID> Parse(std::basic_string_view<Char> text) {
    // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"
    if (text.size() != kGuidTextLength || text[0] != Char('{') || text[37] != Char('}') ||
        text[9] != Char('-') || text[14] != Char('-') || text[19] != Char('-') ||
        text[24] != Char('-')) {
        return std::nullopt;
    }
    GUID guid{};
    std::uint32_t value = 0;
    if (!ReadHex(text, 1, 8, value)) {
        return std::nullopt;
    }
    guid.Data1 = value;
    if (!ReadHex(text, 10, 4, value)) {
        return std::nullopt;
    }
    guid.Data2 = static_cast<std::uint16_t>(value);
    if (!ReadHex(text, 15, 4, value)) {
        return std::nullopt;
    }
    guid.Data3 = static_cast<std::uint16_t>(value);
    constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, value)) {
            return std::nullopt;
        }
        guid.Data4[i] = static_cast<std::uint8_t>(value);
    }
    return guid;
}

}  // namespace GuidDetail

// The identifier written in text form (braces required, hex digits of either
// case); nothing for any other text.
constexpr std::optional<GUID> ParseGuid(std::string_view text) {
    return GuidDetail::Parse(text);
}

// The same for UTF-16 text.
constexpr std::optional<GUID> ParseGuid(std::u16string_view text) {
    return GuidDetail::Parse(text);
}

// The text form with upper-case hex digits, braces included.
std::string GuidToString(REFGUID guid);

// The same as UTF-16 text.
std::u16string GuidToU16String(REFGUID guid);

// Reads an identifier from its text form into *pclsid: S_OK, E_INVALIDARG
// for a null argument, CO_E_CLASSSTRING (and GUID_NULL) for a malformed text.
[[nodiscard]] HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID pclsid);

// Writes the text form and its NUL into buffer; returns the number of
// characters written with the NUL (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);

// The identifier written in the literal; a malformed literal does not compile.
consteval GUID operator""_guid(const char* text, std::size_t length) {
    const std::optional<GUID> guid = ParseGuid(std::string_view(text, length));
    if (!guid) {
        throw "malformed GUID literal";  // reached only during constant evaluation
    }
    return *guid;
}

// Hashing, so identifiers can key unordered containers.
template <>
struct std::hash<GUID> {
    std::size_t operator()(const GUID& guid) const noexcept {
        std::uint64_t h = 1469598103934665603ull;  // FNV-1a over the 16 bytes
        auto mix = [&h](std::uint64_t byte) {
            h ^= byte;
            h *= 1099511628211ull;
        };
        for (int shift = 0; shift < 32; shift += 8) {
            mix((guid.Data1 >> shift) & 0xFF);
        }
        for (int shift = 0; shift < 16; shift += 8) {
            mix((guid.Data2 >> shift) & 0xFF);
            mix((guid.Data3 >> shift) & 0xFF);
        }
        for (std::uint8_t byte : guid.Data4) {
            mix(byte);
        }
        return static_cast<std::size_t>(h);
    }
};
