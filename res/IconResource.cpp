// Icon resources: the one application icon.

#include "IconData.h"
#include "Resources.h"

std::span<const std::uint8_t> FindResourceIcon(int id) {
    if (id == IDR_MAINFRAME) {
        return ApplicationIconBytes();
    }
    return {};
}
