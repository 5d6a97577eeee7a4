// The version block: 1.0.0.1, named after the executable.

#include <gtest/gtest.h>

#include <string>

#include "res/Resources.h"

TEST(VersionInfo, NumbersAndNames) {
    const VersionInfo& info = GetVersionInfo();
    const WORD expected[4] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(info.fileVersion[i], expected[i]) << i;
        EXPECT_EQ(info.productVersion[i], expected[i]) << i;
    }
    EXPECT_STREQ(info.fileVersionText, "1.0.0.1");
    EXPECT_STREQ(info.productVersionText, "1.0.0.1");
    EXPECT_STREQ(info.internalName, "Pravoly.exe");
    EXPECT_STREQ(info.originalFilename, "Pravoly.exe");
    EXPECT_STREQ(info.productName, "Pravoly");
    for (const char* text : {info.companyName, info.fileDescription, info.legalCopyright}) {
        ASSERT_NE(text, nullptr);
        EXPECT_FALSE(std::string(text).empty());
    }
}
