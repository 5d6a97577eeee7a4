// Path helpers: splitting by whole characters, native splitting and joining,
// folder normalising, the executable's own path, integer text.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/PathHelpers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// The folder keeps its final separator or drive colon and the extension keeps its dot, so dir,
// base and ext joined always give path again.
struct SplitCase {
    UINT codePage;
    std::string path;
    std::string dir;
    std::string base;
    std::string ext;
};

// GBK characters whose second byte has the code of '\': 乗 81 5C, 俓 82 5C.
#define GBK_JOU "\x81\x5C"
// Kept as separate literals so that the hex escape ends here: written in one literal, \x5C
// followed by a letter such as 'a' would be read as one longer escape.
#define GBK_JING "\x82\x5C"

TEST(PathSplit, FolderBaseNameAndExtension) {
    // The extension starts at the last dot of the name, and dots in folders do not count:
    // "a.b.wmv" gives "a.b" and ".wmv", while "my.media\\clip" has none. A name that begins with
    // its only dot, like ".hidden", is all extension with an empty base. A path ending in a
    // separator is all folder.
    const SplitCase cases[] = {
        // Paths with drive letters and backslashes.
        {CP_UTF8, "D:\\app.exe", "D:\\", "app", ".exe"},
        {CP_UTF8, "C:\\Program Files\\Tool\\app.exe", "C:\\Program Files\\Tool\\", "app", ".exe"},
        {CP_UTF8, "C:\\media\\clip.wmv", "C:\\media\\", "clip", ".wmv"},
        {CP_UTF8, "C:\\media\\a.b.wmv", "C:\\media\\", "a.b", ".wmv"},
        {CP_UTF8, "C:\\media\\clip", "C:\\media\\", "clip", ""},
        {CP_UTF8, "C:\\my.media\\clip", "C:\\my.media\\", "clip", ""},
        {CP_UTF8, "C:/media/clip.wmv", "C:/media/", "clip", ".wmv"},
        {CP_UTF8, "C:\\media/sub\\clip.wmv", "C:\\media/sub\\", "clip", ".wmv"},
        {CP_UTF8, "C:clip.wmv", "C:", "clip", ".wmv"},
        {CP_UTF8, "clip.wmv", "", "clip", ".wmv"},
        {CP_UTF8, "clip.", "", "clip", "."},
        {CP_UTF8, "", "", "", ""},
        // Linux paths.
        {CP_UTF8, "/home/user/videos/clip.wmv", "/home/user/videos/", "clip", ".wmv"},
        {CP_UTF8, "/clip.wmv", "/", "clip", ".wmv"},
        {CP_UTF8, "/home/user/my.videos/clip", "/home/user/my.videos/", "clip", ""},
        {CP_UTF8, "/home/user/.hidden", "/home/user/", "", ".hidden"},
        {CP_UTF8, "/home/user/out/", "/home/user/out/", "", ""},
        {CP_UTF8, "relative/a.b.wmv", "relative/", "a.b", ".wmv"},
        {CP_UTF8, "/视频/片段.wmv", "/视频/", "片段", ".wmv"},
        // A double-byte character whose trail byte is '\' is part of the name.
        {936, "D:\\" GBK_JOU "\\" GBK_JING ".wmv", "D:\\" GBK_JOU "\\", GBK_JING, ".wmv"},
        {936, "/data/" GBK_JOU, "/data/", GBK_JOU, ""},
        {936, "D:\\" GBK_JOU "." GBK_JING "\\clip", "D:\\" GBK_JOU "." GBK_JING "\\", "clip", ""},
        {936, GBK_JOU ":x.wmv", GBK_JOU ":", "x", ".wmv"},  // the drive is two characters
        {54936, "D:\\" GBK_JOU "\\a.wmv", "D:\\" GBK_JOU "\\", "a", ".wmv"},
        // The same bytes in UTF-8, where 0x5C after 0x81 is a backslash.
        {CP_UTF8, "D:\\" GBK_JOU "x.wmv", "D:\\\x81\\", "x", ".wmv"},
    };
    for (const SplitCase& c : cases) {
        // PrintToString escapes bytes that are not printable, so a failing GBK case can still be
        // read in the log.
        SCOPED_TRACE(::testing::Message()
                     << "code page " << c.codePage << " path " << ::testing::PrintToString(c.path));
        EXPECT_EQ(GetPathDir(c.path, c.codePage), c.dir);
        EXPECT_EQ(GetPathBaseName(c.path, c.codePage), c.base);
        EXPECT_EQ(GetPathExtension(c.path, c.codePage), c.ext);
        // No byte may be lost or doubled between the three parts, whatever the code page.
        EXPECT_EQ(GetPathDir(c.path, c.codePage) + GetPathBaseName(c.path, c.codePage) +
                      GetPathExtension(c.path, c.codePage),
                  c.path);
    }
}

TEST(PathSplit, FollowsTheProcessCodePageByDefault) {
    // Returns the code page in force until now, which the last line expects back once CP_ACP has
    // ended the override.
    UINT before = SetAnsiCodePage(936);
    EXPECT_EQ(GetPathBaseName("D:\\" GBK_JOU ".wmv"), GBK_JOU);
    SetAnsiCodePage(CP_UTF8);
    // In UTF-8 the byte 0x5C is a real backslash, so the name after it is ".wmv": an extension
    // with an empty base.
    EXPECT_EQ(GetPathBaseName("D:\\" GBK_JOU ".wmv"), "");
    SetAnsiCodePage(CP_ACP);
    EXPECT_EQ(GetACP(), before);
}

// The folder comes back without its final slash, except for the root, which would otherwise turn
// into the empty text that means no folder.
TEST(NativePath, SplitsAtTheLastSlashAndJoinsWithOne) {
    const struct {
        std::string path;
        std::string folder;
        std::string name;
    } cases[] = {
        {"clip.wmv", "", "clip.wmv"},
        {"a/clip.wmv", "a", "clip.wmv"},
        {"/srv/out/a/clip.wmv", "/srv/out/a", "clip.wmv"},
        {"/clip.wmv", "/", "clip.wmv"},
        {"a/", "a", ""},
        {"", "", ""},
        // A backslash is part of a native name; GBK never has '/' in a character.
        {"a\\b/" GBK_JOU ".wmv", "a\\b", GBK_JOU ".wmv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const CFolderAndName parts = SplitFolderAndName(c.path);
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.name);
        // An empty folder is included: joining "" and "clip.wmv" must not put a slash in front.
        // Paths without a name are left out, and the root is checked on its own below.
        if (!c.name.empty() && c.folder != "/") {
            EXPECT_EQ(JoinPath(parts.folder, parts.name), c.path);
        }
    }
    // A folder that already ends in a slash gets no second one.
    EXPECT_EQ(JoinPath("/", "x"), "/x");
    EXPECT_EQ(JoinPath("out/", "x"), "out/x");
    // Every slash separates, so a path with n slashes has n + 1 components, empty ones included:
    // "a//b/" has three slashes and gives four. The empty path gives one empty component.
    EXPECT_EQ(PathComponents("a/b/c"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(PathComponents("a//b/"), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(PathComponents(""), (std::vector<std::string>{""}));
}

TEST(NormalizeFolder, EndsInExactlyOneNativeSeparator) {
    struct Case {
        UINT codePage;
        std::string folder;
        std::string normalized;
    };
    // A run of slashes at the end shrinks to one and a missing one is added. The empty folder
    // becomes "/", the same as the root, so a caller that means the current folder must not pass
    // "".
    const Case cases[] = {
        {CP_UTF8, "/out", "/out/"},
        {CP_UTF8, "/out/", "/out/"},
        {CP_UTF8, "/out///", "/out/"},
        {CP_UTF8, "/", "/"},
        {CP_UTF8, "////", "/"},
        {CP_UTF8, "", "/"},
        {CP_UTF8, "out", "out/"},
        {CP_UTF8, "/my.out/a b/", "/my.out/a b/"},
        {CP_UTF8, "/out\\", "/out\\/"},  // '\' is an ordinary character in a Linux name
        {CP_UTF8, "/视频//", "/视频/"},
        {936, "/data/" GBK_JOU, "/data/" GBK_JOU "/"},
        {936, "/data/" GBK_JOU "//", "/data/" GBK_JOU "/"},
        {936, "/data/\x81/", "/data/\x81/"},  // a stray lead byte does not swallow the '/'
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormalizeFolder(c.folder, c.codePage), c.normalized)
            << ::testing::PrintToString(c.folder);
    }
}

TEST(FormatDecimal, AsPercentD) {
    EXPECT_EQ(FormatDecimal(502), "502");
    EXPECT_EQ(FormatDecimal(-5), "-5");
    EXPECT_EQ(FormatDecimal(0), "0");
    EXPECT_EQ(FormatDecimal(INT_MAX), "2147483647");
    // INT_MIN has no positive counterpart in int, so code that negated the number before writing
    // its digits would overflow here.
    EXPECT_EQ(FormatDecimal(INT_MIN), "-2147483648");
}

// Resolves links, so that a build folder reached through one still compares equal to the
// executable's real path. Gives an empty string when realpath fails, which callers must check or
// they would compare against nothing. The slash is added because GetExeDir ends in one.
std::string RealFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    return realpath(folder.c_str(), resolved) ? std::string(resolved) + "/" : std::string();
}

TEST(ExePath, IsThisTestProgram) {
    std::string folder = RealFolder(TEST_BINARY_DIR);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(GetExeFilePath(), folder + TEST_BINARY_NAME);
    EXPECT_EQ(GetExeDir(), folder);
    EXPECT_EQ(GetExeDir().back(), '/');
}

TEST(ExePath, SameFolderFromManyThreads) {
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element and the vector is never resized meanwhile, so no lock is
    // needed. The index is captured by value, as the loop goes on changing it.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = GetExeDir(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A set of size 1 means all eight agree; the line after it makes sure they do not agree on a
    // wrong folder.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], RealFolder(TEST_BINARY_DIR));
}

// A copy of a helper program in a folder whose path is far longer than 260
// bytes must still see its whole path.
TEST(ExePath, LongPathComesBackWhole) {
    const CTempFolder root("pravoly-paths-", "/tmp");
    ASSERT_FALSE(root.Root().empty());
    std::filesystem::path folder = root.Root();
    // Three levels of 200 characters, because one file name may not exceed 255 bytes on common
    // Linux file systems.
    for (char c : {'a', 'b', 'c'}) {
        folder /= std::string(200, c);
    }
    std::filesystem::create_directories(folder);
    std::filesystem::path program = folder / "print-exe-path";
    std::filesystem::copy_file(PRINT_EXE_PATH, program);

    const std::string output =
        RunProgram(program.string(), {program.string()}, ".", ProcessTempFolder()).m_stdout;

    // Guards the premise of the test: three levels with their slashes make 603 bytes before the
    // root and the program name are counted.
    EXPECT_GT(program.string().size(), 600u);
    // The helper prints the path and then the folder, so both must arrive uncut.
    EXPECT_EQ(output, program.string() + "\n" + folder.string() + "/\n");
}

}  // namespace
