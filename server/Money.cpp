// Amounts in yuan as text, amounts in fen as integers.

#include "server/Money.h"

#include "platform/text/Translate.h"

namespace {

// The whole yuan of the largest amount have 8 digits.
constexpr std::size_t kMaxYuanDigits = 8;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool ParseYuan(std::string_view text, std::int64_t& fen) {
    const std::size_t point = text.find('.');
    const std::string_view yuan = text.substr(0, point);
    const std::string_view decimals =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // The length is checked before a digit is added up, so no text can
    // overflow the sum.
    if (yuan.empty() || yuan.size() > kMaxYuanDigits || (yuan.size() > 1 && yuan[0] == '0')) {
        return false;
    }
    if (point != std::string_view::npos && (decimals.empty() || decimals.size() > 2)) {
        return false;
    }
    std::int64_t value = 0;
    for (const char c : yuan) {
        if (!IsDigit(c)) {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    // "3.5" is 3 yuan 50 fen: a single decimal counts tens of fen.
    std::int64_t cents = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const char c = i < decimals.size() ? decimals[i] : '0';
        if (!IsDigit(c)) {
            return false;
        }
        cents = cents * 10 + (c - '0');
    }
    const std::int64_t total = value * 100 + cents;
    if (total > MONEY_AMOUNT_MAX_FEN) {
        return false;
    }
    fen = total;
    return true;
}

std::string YuanError(std::string_view text) {
    return TrFormat(
        "'{1}' is not an amount of 0 to 99999999.99 yuan with at most two decimals (such as 3, "
        "3.5 or 3.50)",
        {text});
}

std::string FormatFen(std::int64_t fen) {
    // The magnitude as unsigned, so that the most negative amount has one
    // too.
    const std::uint64_t magnitude = fen < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(fen)
                                            : static_cast<std::uint64_t>(fen);
    std::string yuan = std::to_string(magnitude / 100);
    const auto cents = static_cast<unsigned>(magnitude % 100);
    std::string text = fen < 0 ? "-" : "";
    text += yuan;
    text += '.';
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    return text;
}
