// Icon resources: the one application icon.

#include "res/IconData.h"
#include "res/Resources.h"

std::span<const std::uint8_t> FindResourceIcon(int id) {
    if (id == IDR_MAINFRAME) {
        return ApplicationIconBytes();
    }
    return {};
}
