#include "platform/json/JsonWriter.h"

#include <cmath>

std::string JsonText(const nlohmann::ordered_json& value) {
    // No indent (one line), UTF-8 kept as it is rather than as \u escapes,
    // and a malformed sequence replaced instead of thrown.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

double JsonRounded(double value, int decimals) {
    if (!std::isfinite(value)) {
        return value;
    }
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}
