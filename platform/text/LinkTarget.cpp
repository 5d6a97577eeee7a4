#include "platform/text/LinkTarget.h"

#include <unistd.h>

std::string ReadLinkTarget(const std::string& path) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::string();
        }
        // readlink gives no hint of the full length: a filled buffer may
        // have been cut short, so try again with a larger one.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}
