#include "platform/ui/Icon.h"

#include <QBuffer>
#include <QByteArray>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "res/Resources.h"

namespace {

constexpr int kLargeIconSize = 32;

// The colour depth of each image as the ICO directory states it, in file
// order (which is the order QImageReader numbers them).
std::vector<int> DirectoryDepths(std::span<const std::uint8_t> bytes) {
    std::vector<int> depths;
    if (bytes.size() < 6) {
        return depths;
    }
    const std::size_t count = bytes[4] | (bytes[5] << 8);
    for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
        const std::uint8_t* entry = bytes.data() + 6 + 16 * i;
        depths.push_back(entry[6] | (entry[7] << 8));
    }
    return depths;
}

QIcon* ReadIcon(int nIDResource) {
    const std::span<const std::uint8_t> bytes = FindResourceIcon(nIDResource);
    if (bytes.empty()) {
        return nullptr;
    }
    QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const std::vector<int> depths = DirectoryDepths(bytes);

    // One image per size, the deepest of those the file has for it, so that
    // each size draws from its own best artwork.
    struct Best {
        int depth;
        QImage image;
    };
    std::map<std::pair<int, int>, Best> bySize;
    for (int i = 0, n = reader.imageCount(); i < n; ++i) {
        if (!reader.jumpToImage(i)) {
            break;
        }
        QImage image = reader.read();
        if (image.isNull()) {
            continue;
        }
        const int depth = i < static_cast<int>(depths.size()) ? depths[i] : 0;
        const std::pair<int, int> size{image.width(), image.height()};
        auto found = bySize.find(size);
        if (found == bySize.end() || depth > found->second.depth) {
            bySize[size] = Best{depth, std::move(image)};
        }
    }
    if (bySize.empty()) {
        return nullptr;
    }
    auto* icon = new QIcon;
    for (const auto& [size, best] : bySize) {
        icon->addPixmap(QPixmap::fromImage(best.image));
    }
    return icon;
}

}  // namespace

HICON LoadIconResource(int nIDResource) {
    // Kept for the life of the process: handles are shared and never freed.
    static std::mutex mutex;
    static auto* cache = new std::map<int, QIcon*>;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = cache->find(nIDResource);
    if (found == cache->end()) {
        found = cache->emplace(nIDResource, ReadIcon(nIDResource)).first;
    }
    return found->second;
}

int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXICON:
        case SM_CYICON:
            return kLargeIconSize;
        default:
            return 0;
    }
}
