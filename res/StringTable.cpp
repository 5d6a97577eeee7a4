// The program's string table.

#include <array>

#include "res/Resources.h"

namespace {

struct StringEntry {
    UINT id;
    const char* text;
};

constexpr std::array kStrings = {
    StringEntry{IDS_ABOUTBOX, "关于 Pravoly(&A)..."},
};

}  // namespace

// The first match wins, and the text is a literal the caller must not free; 101 is found, 102
// gives nullptr.
const char* FindResourceString(UINT id) {
    for (const StringEntry& entry : kStrings) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return nullptr;
}
