#include "rights/Base64.h"

#include <openssl/crypto.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for anything outside the alphabet, '=' included. A negative narrow char widens to a
// huge char32_t, so it matches no range.
int DigitValue(char32_t c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<int>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<int>(c - 'a') + 26;
    }
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0') + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

template <typename Char>
Base64Result Decode(std::basic_string_view<Char> text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0) {
        return {Base64Fault::Length, text.size()};
    }
    std::size_t padding = 0;
    // Counting stops at 3, which is enough to tell that there is too much padding.
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == Char('=')) {
        ++padding;
    }
    if (padding == 3) {
        return {Base64Fault::Padding, text.size() - 3};
    }
    const std::size_t digits = text.size() - padding;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    // Only the low bits not yet written out matter here; older ones shift off the top of the 32
    // bits harmlessly.
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = DigitValue(static_cast<char32_t>(text[i]));
        if (value < 0) {
            OPENSSL_cleanse(bytes.data(), bytes.size());
            if (text[i] == Char('=')) {
                return {Base64Fault::Padding, i};
            }
            return {Base64Fault::Character, i};
        }
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    // After the last digit 0, 2 or 4 bits are left over. "QQ==" gives 0x410: the byte 0x41 goes
    // out and the low 4 bits are zero. "QR==" gives 0x411, whose leftover 1 is refused at position
    // 1.
    if ((accumulator & ((1u << bits) - 1)) != 0) {
        // The bytes may be key material: wipe them before they are freed.
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return {Base64Fault::Trailing, digits - 1};
    }
    out = std::move(bytes);
    return {};
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(Base64Length(bytes.size()));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two digits and "==", two give three digits and "=". The missing
    // bytes count as zero, which is what the decoder's check of unused bits expects.
    if (rest > 0) {
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

Base64Result Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    return Decode(text, out);
}

Base64Result Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& out) {
    return Decode(text, out);
}
