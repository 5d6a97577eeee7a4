#include "platform/text/Translate.h"

#include <vector>

const char* Tr(const char* msgid) {
    return msgid;
}

std::string TrFormat(const char* msgid, std::initializer_list<std::string_view> args) {
    const std::vector<std::string_view> values(args);
    const std::string_view text = Tr(msgid);
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            const std::size_t index = static_cast<std::size_t>(text[i + 1] - '1');
            if (index < values.size()) {
                out.append(values[index]);
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}
