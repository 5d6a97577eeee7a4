#include "jobs/JobRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "config/IniFile.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

// Input width and height, then the size expected back in dlgx and dlgy, the names the URL tests
// use for the same two values as query parameters.
struct SizeCase {
    int width, height, dlgx, dlgy;
};

TEST(LicenceWindowSize, FollowsTheRuleTable) {
    const SizeCase cases[] = {
        {502, 370, 502, 370}, {0, 0, 502, 370},     {502, 400, 512, 400}, {0, 400, 512, 400},
        {600, 370, 600, 380}, {600, 0, 600, 380},   {600, 400, 600, 400}, {-5, 370, -5, 380},
        {502, -1, 512, -1},   {512, 380, 512, 380}, {5, 5, 5, 5},
    };
    for (const SizeCase& c : cases) {
        const LicenceWindowSize s = AdjustLicenceWindowSize(c.width, c.height);
        EXPECT_EQ(s.width, c.dlgx) << c.width << "x" << c.height;
        EXPECT_EQ(s.height, c.dlgy) << c.width << "x" << c.height;
    }
}

// Gives a test its own folder, with a store pointed at conf.ini inside it. The file itself is not
// created here: a test writes it when it needs one, so a missing file can be tested too.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::make_unique<CTempFolder>("pravoly-jobs-");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case runs against a
        // path built from an empty root.
        ASSERT_FALSE(folder->Root().empty());
        dir = folder->Root();
        path = (dir / "conf.ini").string();
        store.SetFileName(path.c_str());
    }
    // Runs even after a fatal assertion in the test body, so the folder is released on failure as
    // well.
    void TearDown() override { folder.reset(); }
    // Opening for output truncates, so the text replaces whatever the previous case stored. The
    // temporary stream is closed at the end of the statement, which puts the bytes in the file
    // before the store reads it. Binary mode keeps line ends as given.
    void Write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    std::unique_ptr<CTempFolder> folder;  // removed after the test
    fs::path dir;                         // its path
    std::string path;
    CIniFile store;
};

TEST_F(StoreFixture, LicenceSettingsAreReadByTheSettingsDialogsRules) {
    struct {
        const char* stored;    // below [CONFIG]; "" for no file at all
        const char* faultKey;  // the setting refused, or nullptr
        const char* value;     // what the fault quotes, or the page URL read
        int width, height;
    } cases[] = {
        {"", nullptr, "http://license.example.com/drm/drm.aspx", 0, 0},
        {"height=400\nLicenseUrl = https://lic.example.org/p?x=1 \n", nullptr,
         "https://lic.example.org/p?x=1", 0, 400},
        {"Width=+20\nHeight=2000\n", nullptr, "http://license.example.com/drm/drm.aspx", 20, 2000},
        {"Width=-0\nHeight=\n", nullptr, "http://license.example.com/drm/drm.aspx", 0, 0},
        {"LicenseUrl=HTTP://[2001:db8::1]:8080/证书?a=1#b\n", nullptr,
         "HTTP://[2001:db8::1]:8080/证书?a=1#b", 0, 0},
        // A key that is there must obey its rule; an empty URL is no page.
        {"LicenseUrl=\n", "LicenseUrl", "", 0, 0},
        {"LicenseUrl=drm/drm.aspx\n", "LicenseUrl", "drm/drm.aspx", 0, 0},
        {"LicenseUrl=javascript:alert(1)\n", "LicenseUrl", "javascript:alert(1)", 0, 0},
        {"LicenseUrl=file:///etc/passwd\n", "LicenseUrl", "file:///etc/passwd", 0, 0},
        {"LicenseUrl=ftp://h/p\n", "LicenseUrl", "ftp://h/p", 0, 0},
        {"LicenseUrl=http://\n", "LicenseUrl", "http://", 0, 0},
        {"LicenseUrl=http://user@:80/p\n", "LicenseUrl", "http://user@:80/p", 0, 0},
        // A space may stand in the path (written %20 later), not in the host.
        {"LicenseUrl=http://h/a b.aspx?x=a b\n", nullptr, "http://h/a b.aspx?x=a b", 0, 0},
        {"LicenseUrl=http://h x/p\n", "LicenseUrl", "http://h x/p", 0, 0},
        {"LicenseUrl=http://h/a\tb\n", "LicenseUrl", "http://h/a\tb", 0, 0},
        {"Width=-5\n", "Width", "-5", 0, 0},
        {"Height=-99999999999\n", "Height", "-99999999999", 0, 0},
        {"Width=2001\n", "Width", "2001", 0, 0},
        {"Width=99999999999999999999\n", "Width", "99999999999999999999", 0, 0},
        {"Width=600px\n", "Width", "600px", 0, 0},
        {"Height=0x10\n", "Height", "0x10", 0, 0},
        {"Height=- 5\n", "Height", "- 5", 0, 0},
        {"Width=+\n", "Width", "+", 0, 0},
        // The first fault in the order URL, width, height.
        {"Height=-1\nWidth=-2\nLicenseUrl=x\n", "LicenseUrl", "x", 0, 0},
        {"Height=-1\nWidth=-2\n", "Width", "-2", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        if (*c.stored != '\0') {
            Write(std::string("[CONFIG]\n") + c.stored);
        } else {
            fs::remove(path);
        }
        CLicenceSettings settings;
        CLicenceSettingFault fault;
        const bool read = ReadLicenceSettings(store, settings, fault);
        ASSERT_EQ(read, c.faultKey == nullptr);
        if (read) {
            EXPECT_EQ(settings.m_pageUrl, c.value);
            EXPECT_EQ(settings.m_width, c.width);
            EXPECT_EQ(settings.m_height, c.height);
        } else {
            EXPECT_STREQ(fault.m_key, c.faultKey);
            EXPECT_EQ(fault.m_value, c.value);
        }
    }
}

TEST_F(StoreFixture, ARefusedSettingGetsAMessageNamingItAndTheFile) {
    struct {
        const char* stored;
        const char* message;
    } cases[] = {
        {"LicenseUrl=javascript:x\n",
         "设置文件 conf.ini 中的 LicenseUrl 无效（javascript:x）：请在“设置”中输入以 http:// 或 "
         "https:// 开头的发放证书网址"},
        {"LicenseUrl=\n",
         "设置文件 conf.ini 中的 LicenseUrl 为空：请在“设置”中输入以 http:// 或 https:// "
         "开头的发放证书网址"},
        {"Width=-5\n",
         "设置文件 conf.ini 中的 Width 无效（-5）：证书窗口的宽度须为 0 到 2000 之间的整数，"
         "请在“设置”中修改"},
        // A control character in the value is shown, not obeyed.
        {"Height=1\x1b[2J\n",
         "设置文件 conf.ini 中的 Height 无效（1\\x1B[2J）：证书窗口的高度须为 0 到 2000 "
         "之间的整数，请在“设置”中修改"},
    };
    for (const auto& c : cases) {
        Write(std::string("[CONFIG]\n") + c.stored);
        CLicenceSettings settings;
        const CStatus read = ReadJobLicenceSettings(store, settings);
        EXPECT_FALSE(read.Ok());
        EXPECT_EQ(read.m_detail, c.message);
    }
}

TEST(LicenceUrl, JoinsTheQueryToThePageInUriForm) {
    struct {
        const char* page;
        const char* id;
        LicenceWindowSize size;
        const char* url;
    } cases[] = {
        {"http://h/p", "42", {502, 370}, "http://h/p?id=42&dlgx=502&dlgy=370"},
        {"http://host/get.aspx?site=7",
         "42",
         {600, 380},
         "http://host/get.aspx?site=7&id=42&dlgx=600&dlgy=380"},
        {"http://h/p?", "42", {1, 2}, "http://h/p?id=42&dlgx=1&dlgy=2"},
        {"http://h/p?a=1&", "42", {1, 2}, "http://h/p?a=1&id=42&dlgx=1&dlgy=2"},
        {"http://h/p?a=1&&b", "42", {1, 2}, "http://h/p?a=1&&b&id=42&dlgx=1&dlgy=2"},
        // The fragment stays last; a '?' inside it is no query.
        {"http://h/p#top", "42", {1, 2}, "http://h/p?id=42&dlgx=1&dlgy=2#top"},
        {"http://h/p?site=7#top", "42", {1, 2}, "http://h/p?site=7&id=42&dlgx=1&dlgy=2#top"},
        {"http://h/p#a?b=1", "42", {1, 2}, "http://h/p?id=42&dlgx=1&dlgy=2#a?b=1"},
        {"http://h/p?#", "42", {1, 2}, "http://h/p?id=42&dlgx=1&dlgy=2#"},
        {"http://h#", "42", {1, 2}, "http://h?id=42&dlgx=1&dlgy=2#"},
        // Non-ASCII text and spaces in URI form; escapes and reserved
        // characters as they were.
        {"http://h/证书/页.aspx?站=7",
         "1",
         {1, 2},
         "http://h/%E8%AF%81%E4%B9%A6/%E9%A1%B5.aspx?%E7%AB%99=7&id=1&dlgx=1&dlgy=2"},
        {"http://h/my page.aspx?q=a b#x y",
         "1",
         {1, 2},
         "http://h/my%20page.aspx?q=a%20b&id=1&dlgx=1&dlgy=2#x%20y"},
        {"http://h/a%20b?q=%e8%af%81",
         "1",
         {1, 2},
         "http://h/a%20b?q=%e8%af%81&id=1&dlgx=1&dlgy=2"},
        {"http://h/100%?x=5%2", "1", {1, 2}, "http://h/100%25?x=5%252&id=1&dlgx=1&dlgy=2"},
        {"http://u:p@[::1]:8080/a;b,c!$'()*+=?q=[x]@/",
         "1",
         {1, 2},
         "http://u:p@[::1]:8080/a;b,c!$'()*+=?q=[x]@/&id=1&dlgx=1&dlgy=2"},
        {"http://h/\"<>\\^`{|}\t\x7F",
         "1",
         {1, 2},
         "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D%09%7F?id=1&dlgx=1&dlgy=2"},
        // The ID is a query value: nothing in it can change the query.
        {"http://h/p", "", {1, 2}, "http://h/p?id=&dlgx=1&dlgy=2"},
        {"http://h/p", "Clip-7_a.b~", {1, 2}, "http://h/p?id=Clip-7_a.b~&dlgx=1&dlgy=2"},
        {"http://h/p", "a&dlgx=1", {1, 2}, "http://h/p?id=a%26dlgx%3D1&dlgx=1&dlgy=2"},
        {"http://h/p", "x y#z/?%", {1, 2}, "http://h/p?id=x%20y%23z%2F%3F%25&dlgx=1&dlgy=2"},
        {"http://h/p", "视频", {1, 2}, "http://h/p?id=%E8%A7%86%E9%A2%91&dlgx=1&dlgy=2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComposeLicenceAcquisitionUrl(c.page, c.id, c.size, CP_UTF8), c.url) << c.page;
    }
    // Checked settings go through the window-size rule.
    const CLicenceSettings settings{"http://h/p?s=1#f", 0, 400};
    EXPECT_EQ(ComposeLicenceAcquisitionUrl(settings, "7", CP_UTF8),
              "http://h/p?s=1&id=7&dlgx=512&dlgy=400#f");
}

TEST(LicenceUrl, DoubleByteTextIsEncodedAsUtf8) {
    // "视频" in CP936.
    EXPECT_EQ(PercentEncodeQueryValue("\xCA\xD3\xC6\xB5", CP_GBK), "%E8%A7%86%E9%A2%91");
    EXPECT_EQ(ToUriForm("http://h/\xCA\xD3\xC6\xB5", CP_GBK), "http://h/%E8%A7%86%E9%A2%91");
    // A URI form is its own URI form.
    const std::string uri = ToUriForm("http://h/证 书?%zz=%41#é", CP_UTF8);
    EXPECT_EQ(uri, "http://h/%E8%AF%81%20%E4%B9%A6?%25zz=%41#%C3%A9");
    EXPECT_EQ(ToUriForm(uri, CP_UTF8), uri);
}

// The suffix is judged before the finished name: with input "/media/" and suffix "." the name
// would be ".", yet the fault is SuffixIsDots, not NameIsDots. Dots are refused just for "." and
// ".." as a whole; "..." and ".x" pass.
TEST(OutputPath, ASuffixThatWouldLeaveTheFolderOrTheNameIsRefused) {
    using F = OutputPathFault;
    // The length is given because construction from a plain literal would stop at the NUL and
    // leave "a".
    const std::string nul("a\0b", 3);
    // Holds std::string rather than C strings, so that a NUL inside a folder, input or suffix
    // reaches the check.
    struct {
        std::string dir, input, suffix;
        UINT codePage;
        OutputPathFault fault;
    } cases[] = {
        {"/out", "/media/clip.wmv", "_drm", CP_UTF8, F::None},
        {"/out", "/media/clip.wmv", "", CP_UTF8, F::None},
        {"/out", "/media/clip.wmv", "...", CP_UTF8, F::None},  // "clip....wmv"
        {"/out", "/media/clip.wmv", ".x", CP_UTF8, F::None},
        {"/out", "/media/clip.wmv", " 视频 ", CP_UTF8, F::None},
        {"/out", "/media/", "x", CP_UTF8, F::None},  // the name is the suffix
        // In CP936 0x95 0x5C is one character; in UTF-8 the 0x5C is '\'.
        {"/out", "/media/clip.wmv", "\x95\x5C", CP_GBK, F::None},
        {"/out", "/media/clip.wmv", "\x95\x5C", CP_UTF8, F::SuffixHasSeparator},
        {"/out", "/media/clip.wmv", "/../elsewhere/x", CP_UTF8, F::SuffixHasSeparator},
        {"/out", "/media/clip.wmv", "a/b", CP_UTF8, F::SuffixHasSeparator},
        {"/out", "/media/clip.wmv", "x/", CP_UTF8, F::SuffixHasSeparator},
        {"/out", "/media/clip.wmv", "\\..\\x", CP_UTF8, F::SuffixHasSeparator},
        {"/out", "/media/clip.wmv", "\\..\\x", CP_GBK, F::SuffixHasSeparator},
        // A suffix that completes a character the base name left open moves
        // the boundaries after it: here its 0x5C is left a '\' of its own.
        {"/out", "/media/clip\x81.wmv", "\x95\x5C", CP_GBK, F::SuffixHasSeparator},
        // '/' is a separator to the file system even after a lead byte.
        {"/out", "/media/clip.wmv", "\x95/", CP_GBK, F::SuffixHasSeparator},
        {"/out", "/media/clip.wmv", ".", CP_UTF8, F::SuffixIsDots},
        {"/out", "/media/clip.wmv", "..", CP_UTF8, F::SuffixIsDots},
        {"/out", "/media/clip.wmv", "a\nb", CP_UTF8, F::SuffixHasControl},
        {"/out", "/media/clip.wmv", "\t", CP_GBK, F::SuffixHasControl},
        {"/out", "/media/clip.wmv", "_\x7F", CP_UTF8, F::SuffixHasControl},
        {"/out", "/media/clip.wmv", nul, CP_UTF8, F::HasNul},
        {std::string("/out\0/x", 7), "/media/clip.wmv", "_drm", CP_UTF8, F::HasNul},
        {"/out", "/media/" + nul + ".wmv", "_drm", CP_UTF8, F::HasNul},
        // Names that are no file's: the folder itself, ".", "..".
        {"/out", "/media/", "", CP_UTF8, F::NameIsEmpty},
        {"/out", "", "", CP_UTF8, F::NameIsEmpty},
        {"/out", "/media/.", "", CP_UTF8, F::NameIsDots},
        {"/out", "/media/..", "", CP_UTF8, F::NameIsDots},
        {"/out", "/media/", ".", CP_UTF8, F::SuffixIsDots},
    };
    for (const auto& c : cases) {
        // The code page is part of the failure text because the same suffix bytes can pass in one
        // and be refused in another.
        EXPECT_EQ(CheckOutputPath(c.dir, c.input, c.suffix, c.codePage), c.fault)
            << "'" << c.input << "' + '" << c.suffix << "' in " << c.codePage;
    }
}

// Trailing slashes of the folder are dropped, but "/" remains the root. The suffix goes before the
// last dot of the file name: a.b.wmv gives a.b_drm.wmv. A dot in a parent folder, as in
// /my.media/clip, starts no extension.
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
    // Must exist for the case that goes through sub/.. below, since the system resolves that path
    // folder by folder.
    fs::create_directories(dir / "sub");
    fs::create_symlink(input, dir / "link.wmv");
    fs::create_directory_symlink(dir, dir / "again");
    fs::create_hard_link(input, dir / "hard.wmv");
    // Same contents as the input but an inode of its own, so a comparison by contents would
    // wrongly match.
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
        // The answer must not depend on which path comes first, including when one is empty or
        // names no file.
        EXPECT_EQ(IsSameFile(c.other, in), c.same) << c.other;
    }

    // Neither exists: only the normalised paths count, relative ones taken
    // from the current folder.
    EXPECT_TRUE(IsSameFile(d + "/gone/a.wmv", d + "/gone//./a.wmv"));
    EXPECT_FALSE(IsSameFile(d + "/gone/a.wmv", d + "/gone/b.wmv"));
    const fs::path cwd = fs::current_path();
    // Passes whether or not such a file happens to be in the current folder: by inode if it is, by
    // normalised path if not.
    EXPECT_TRUE(IsSameFile("gone-xyz.wmv", (cwd / "gone-xyz.wmv").string()));
}
