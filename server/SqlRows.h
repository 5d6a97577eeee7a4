/*
 * Turns nullable text columns into numbers and strings for the store code: null becomes 0 or an
 * empty string, except in ToOptional, which keeps it apart; NotFound builds the status for a
 * missing row.
 */
#pragma once
// Reading the store's rows: every value comes back as text (or null).

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "server/LicenceDatabase.h"

inline std::int64_t ToInteger(const std::optional<std::string>& text) {
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

inline std::optional<std::int64_t> ToOptional(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return std::strtoll(text->c_str(), nullptr, 10);
}

inline std::string ToText(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

inline CStoreStatus NotFound() {
    return {StoreCode::NotFound, {}};
}
