/*
 * Passes trace text, flattened to a single line, to one replaceable sink shared by the whole
 * process.
 */
#include "player/PlayerTrace.h"

#include <algorithm>

namespace {

// Being local to the function, the sink is built on first use.
std::function<void(const std::string&)>& Sink() {
    static std::function<void(const std::string&)> sink;
    return sink;
}

}  // namespace

void SetPlayerTraceSink(std::function<void(const std::string&)> sink) {
    Sink() = std::move(sink);
}

void PlayerTrace(const std::string& line) {
    if (!Sink()) {
        return;
    }
    std::string one = line;
    std::replace(one.begin(), one.end(), '\n', ' ');
    std::replace(one.begin(), one.end(), '\r', ' ');
    Sink()(one);
}
