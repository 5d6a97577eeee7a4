#include "JobRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "IniFile.h"

namespace fs = std::filesystem;

struct SizeCase {
    int width, height, dlgx, dlgy;
};

TEST(LicenseWindowSize, FollowsTheRuleTable) {
    const SizeCase cases[] = {
        {502, 370, 502, 370}, {0, 0, 502, 370},     {502, 400, 512, 400}, {0, 400, 512, 400},
        {600, 370, 600, 380}, {600, 0, 600, 380},   {600, 400, 600, 400}, {-5, 370, -5, 380},
        {502, -1, 512, -1},   {512, 380, 512, 380}, {5, 5, 5, 5},
    };
    for (const SizeCase& c : cases) {
        const LicenseWindowSize s = AdjustLicenseWindowSize(c.width, c.height);
        EXPECT_EQ(s.width, c.dlgx) << c.width << "x" << c.height;
        EXPECT_EQ(s.height, c.dlgy) << c.width << "x" << c.height;
    }
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("pravoly-jobs-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        path = (dir / "conf.ini").string();
        store.SetFileName(path.c_str());
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    fs::path dir;
    std::string path;
    CIniFile store;
};

TEST_F(StoreFixture, SizeAndPageComeFromTheStoreWithDefaults) {
    LicenseWindowSize s = ReadLicenseWindowSize(store);
    EXPECT_EQ(s.width, 502);
    EXPECT_EQ(s.height, 370);
    EXPECT_EQ(ReadLicensePageUrl(store), "http://license.example.com/drm/drm.aspx");

    Write("[config]\nheight=400\nLicenseUrl = https://lic.example.org/drm/drm.aspx \n");
    s = ReadLicenseWindowSize(store);
    EXPECT_EQ(s.width, 512);
    EXPECT_EQ(s.height, 400);
    EXPECT_EQ(ReadLicensePageUrl(store), "https://lic.example.org/drm/drm.aspx");

    Write("[CONFIG]\nWidth=0\nHeight=400\n");
    s = ReadLicenseWindowSize(store);
    EXPECT_EQ(s.width, 512);
    EXPECT_EQ(s.height, 400);
}

TEST(LicenseUrl, ComposesTheQueryAndEncodesTheId) {
    const std::string page = "http://license.example.com/drm/drm.aspx";
    struct {
        const char* id;
        const char* query;
    } cases[] = {
        {"1", "?id=1&dlgx=502&dlgy=370"},
        {"", "?id=&dlgx=502&dlgy=370"},
        {"Clip-7_a.b~", "?id=Clip-7_a.b~&dlgx=502&dlgy=370"},
        {"a&dlgx=1", "?id=a%26dlgx%3D1&dlgx=502&dlgy=370"},
        {"x y#z/?%", "?id=x%20y%23z%2F%3F%25&dlgx=502&dlgy=370"},
        {"视频", "?id=%E8%A7%86%E9%A2%91&dlgx=502&dlgy=370"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeLicenseAcquisitionUrl(page, c.id, {502, 370}, CP_UTF8), page + c.query)
            << c.id;
    }
    // The page URL is taken as it stands, query and all.
    EXPECT_EQ(ComposeLicenseAcquisitionUrl("http://h/p?x=1", "7", {600, 380}, CP_UTF8),
              "http://h/p?x=1?id=7&dlgx=600&dlgy=380");
}

TEST(LicenseUrl, EncodesDoubleByteIdsAsUtf8) {
    // "视频" in CP936.
    EXPECT_EQ(PercentEncodeQueryValue("\xCA\xD3\xC6\xB5", CP_GBK), "%E8%A7%86%E9%A2%91");
}

TEST(OutputPath, ComposesFolderNameSuffixAndExtension) {
    struct {
        const char* dir;
        const char* input;
        const char* suffix;
        const char* output;
    } cases[] = {
        {"/out", "/media/clip.wmv", "_drm", "/out/clip_drm.wmv"},
        {"/out/", "/media/clip.wmv", "_drm", "/out/clip_drm.wmv"},
        {"/out///", "/media/clip.wmv", "_drm", "/out/clip_drm.wmv"},
        {"/", "/media/clip.wmv", "_drm", "/clip_drm.wmv"},
        {"/out", "/media/a.b.wmv", "_drm", "/out/a.b_drm.wmv"},
        {"/out", "/media/clip", "_drm", "/out/clip_drm"},
        {"/out", "/my.media/clip", "_drm", "/out/clip_drm"},
        {"/out", "/media/clip.WMA", "", "/out/clip.WMA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeOutputPath(c.dir, c.input, c.suffix, CP_UTF8), c.output) << c.dir;
    }
}

TEST_F(StoreFixture, SameFileIsFoundByInodeAndOtherwiseByNormalisedPath) {
    const fs::path input = dir / "clip.wmv";
    std::ofstream(input) << "media";
    fs::create_directories(dir / "sub");
    fs::create_symlink(input, dir / "link.wmv");
    fs::create_directory_symlink(dir, dir / "again");
    fs::create_hard_link(input, dir / "hard.wmv");
    std::ofstream(dir / "other.wmv") << "media";
    const std::string in = input.string();
    const std::string d = dir.string();

    struct {
        std::string other;
        bool same;
    } cases[] = {
        {in, true},
        {d + "//clip.wmv", true},
        {d + "/./sub/../clip.wmv", true},
        {d + "/link.wmv", true},        // a symbolic link to the input
        {d + "/again/clip.wmv", true},  // through a linked folder
        {d + "/hard.wmv", true},
        {d + "/other.wmv", false},     // same bytes, another file
        {d + "/clip_drm.wmv", false},  // not there yet
        {d + "/clip.WMV", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSameFile(in, c.other), c.same) << c.other;
        EXPECT_EQ(IsSameFile(c.other, in), c.same) << c.other;
    }

    // Neither exists: only the normalised paths count, relative ones taken
    // from the current folder.
    EXPECT_TRUE(IsSameFile(d + "/gone/a.wmv", d + "/gone//./a.wmv"));
    EXPECT_FALSE(IsSameFile(d + "/gone/a.wmv", d + "/gone/b.wmv"));
    const fs::path cwd = fs::current_path();
    EXPECT_TRUE(IsSameFile("gone-xyz.wmv", (cwd / "gone-xyz.wmv").string()));
}
