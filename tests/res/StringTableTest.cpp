// The string table: the About item's text, byte for byte.

#include <gtest/gtest.h>

#include <string_view>

#include "res/Resources.h"

TEST(StringTable, AboutItemText) {
    const char* text = FindResourceString(101);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "关于 Pravoly(&A)...");
    // 关于, an ASCII space, then the name and the mnemonic.
    const std::string_view expected = "\xe5\x85\xb3\xe4\xba\x8e\x20Pravoly(&A)...";
    EXPECT_EQ(std::string_view(text), expected);
}

TEST(StringTable, OtherIdentifiersHaveNoString) {
    for (UINT id : {0u, 1u, 100u, 102u, 128u, 0xFFFFu}) {
        EXPECT_EQ(FindResourceString(id), nullptr) << id;
    }
}
