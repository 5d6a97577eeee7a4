// The conf.ini store: the file format, lookups, and where changes land.
// Every file is written by hand and compared byte for byte.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "config/ConfigKeys.h"
#include "tests/config/IniFileFixture.h"

namespace {

using IniFileLookup = IniFileFixture;
using IniFileChange = IniFileFixture;
using IniFileLifecycle = IniFileFixture;
using IniFileReading = IniFileFixture;

const char* const kDefault = "default";

std::string Trimmed(const std::string& text) {
    std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? ""
                                      : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

struct LookupCase {
    UINT codePage;
    std::string file;
    const char* section;
    const char* key;
    std::string expected;
};

TEST_F(IniFileLookup, FindsTheFirstKeyOfTheFirstSection) {
    const LookupCase cases[] = {
        {CP_UTF8, "[CONFIG]\r\nWidth=480\r\n", "CONFIG", "Width", "480"},
        {CP_UTF8, "  [ config ]  extra\r\n  WIDTH =  480  \r\n", "CONFIG", "Width", "480"},
        {CP_UTF8, "[CONFIG]\r\nWidth=\r\n", "CONFIG", "Width", ""},  // empty, not the default
        {CP_UTF8, "[CONFIG]\r\nk=a=b\r\n", "CONFIG", "k", "a=b"},
        {CP_UTF8, "[CONFIG]\r\nLicenseUrl=http://h/p?a=1&b=2\r\n", "CONFIG", "LicenseUrl",
         "http://h/p?a=1&b=2"},
        // Only the first section of a name, and the first key in it, count.
        {CP_UTF8, "[CONFIG]\r\nHeight=1\r\n[CONFIG]\r\nWidth=2\r\n", "CONFIG", "Width", kDefault},
        {CP_UTF8, "[CONFIG]\r\nWidth=1\r\nWidth=2\r\n", "CONFIG", "Width", "1"},
        {CP_UTF8, "[OTHER]\r\nWidth=1\r\n[CONFIG]\r\nHeight=2\r\n", "CONFIG", "Width", kDefault},
        {CP_UTF8, "[CONFIG]\r\nWidth=3\r\n[OTHER]\r\nHeight=4\r\n", "CONFIG", "Height", kDefault},
        // A header without ']' names the empty section.
        {CP_UTF8, "[CONFIG\r\nWidth=1\r\n", "CONFIG", "Width", kDefault},
        {CP_UTF8, "[CONFIG\r\nWidth=1\r\n", "", "Width", "1"},
        {CP_UTF8, "[]\r\nWidth=1\r\n", "", "Width", "1"},
        {CP_UTF8, "[CONFIG] junk ] more\r\nWidth=3\r\n", "CONFIG", "Width", "3"},
        // Lines above the first header and lines without '=' carry nothing.
        {CP_UTF8, "Width=1\r\n[CONFIG]\r\n", "CONFIG", "Width", kDefault},
        {CP_UTF8, "[CONFIG]\r\n; note\r\n", "CONFIG", "; note", kDefault},
        {CP_UTF8, "[CONFIG]\r\n;Width=5\r\n", "CONFIG", "Width", kDefault},
        {CP_UTF8, "[CONFIG]\r\n\r\n   \r\n\tWidth\t=\t3\t\v\f\r\n", "CONFIG", "Width", "3"},
        // Line ends: lone LF, no end on the last line, a lone CR inside a line.
        {CP_UTF8, "[CONFIG]\nWidth=3\n", "CONFIG", "Width", "3"},
        {CP_UTF8, "[CONFIG]\r\nWidth=3", "CONFIG", "Width", "3"},
        {CP_UTF8, "[CONFIG]\rWidth=3\r\n", "CONFIG", "Width", kDefault},
        {CP_UTF8, "[CONFIG]\r\nWidth=3\r\r\n", "CONFIG", "Width", "3"},
        // ASCII letters match in any case, every other character exactly.
        {CP_UTF8, "[Config]\r\nwIDTH=7\r\n", "CONFIG", "Width", "7"},
        {CP_UTF8, "[CONFIG]\r\nWidth=1\r\n", "CONFIGX", "Width", kDefault},
        {CP_UTF8, "[CONFIG]\r\nWidth=1\r\n", "CONF", "Width", kDefault},
        {CP_UTF8, "[\xC3\x89]\r\nk=1\r\n", "\xC3\xA9", "k", kDefault},  // É is not é
        {CP_UTF8, "[设置]\r\n宽度 = 480\r\n", "设置", "宽度", "480"},
        // GBK: 乚 (81 5D) and 乕 (81 5B) end in ']' and '['; 乗 (81 5C) in '\'.
        {936, "[\x81\x5D]\r\nWidth=1\r\n", "\x81\x5D", "Width", "1"},
        {936, "[\x81\x5D]\r\nWidth=1\r\n", "\x81", "Width", kDefault},
        {936, "[\x81\x5B\x81\x5D]\r\nWidth=1\r\n", "\x81\x5B\x81\x5D", "Width", "1"},
        {936,
         "[ A\x81\x5D"
         "B ]\r\nWidth=1\r\n",
         "A\x81\x5D"
         "B",
         "Width", "1"},
        {936, "[CONFIG]\r\n\x81\x5C=\x82\x5C \r\n", "CONFIG", "\x81\x5C", "\x82\x5C"},
        {936, "[CONFIG]\r\n\x81\x5D\x81\x5B=1\r\n", "CONFIG", "\x81\x5D\x81\x5B", "1"},
        // 丄 (81 41) and 乤 (81 61) differ only in a trail byte that is a letter.
        {936, "[\x81\x41]\r\nk=1\r\n", "\x81\x61", "k", kDefault},
        {936, "[\x81\x41]\r\nk=1\r\n", "\x81\x41", "k", "1"},
        // The same bytes in UTF-8: 0x5D after a stray byte closes the header.
        {CP_UTF8, "[\x81\x5D]\r\nWidth=1\r\n", "\x81", "Width", "1"},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "code page " << c.codePage << " file " << ::testing::PrintToString(c.file)
                     << " [" << c.section << "] " << c.key);
        WriteFileText(m_path, c.file);
        m_store.SetCodePage(c.codePage);
        EXPECT_EQ(m_store.GetString(c.section, c.key, kDefault), c.expected);
        EXPECT_EQ(ReadFileText(m_path), c.file);  // a lookup writes nothing
    }
}

TEST_F(IniFileLookup, IntegersParseLikeTheRuntimeLibrary) {
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"480", 480},
        {"", 0},
        {"abc", 0},
        {"480px", 480},
        {"-5", -5},
        {"+7", 7},
        {"12 34", 12},
        {"0x10", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        WriteFileText(m_path, std::string("[CONFIG]\r\nWidth=") + c.value + "\r\n");
        EXPECT_EQ(m_store.GetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, DEFAULT_LICENCE_WIDTH),
                  c.expected)
            << c.value;
    }
    WriteFileText(m_path, "[CONFIG]\r\n");
    EXPECT_EQ(m_store.GetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, DEFAULT_LICENCE_WIDTH), 502);
    EXPECT_EQ(m_store.GetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, -1), -1);
}

TEST_F(IniFileLookup, MissingFileGivesDefaultsAndFirstSetCreatesIt) {
    EXPECT_EQ(m_store.Load(), FALSE);
    EXPECT_EQ(m_store.GetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, DEFAULT_LICENCE_WIDTH), 502);
    EXPECT_EQ(m_store.GetString(CONFIG_SECTION, CONFIG_KEY_LICENCE_URL, DEFAULT_LICENCE_URL),
              "http://license.example.com/drm/drm.aspx");
    EXPECT_EQ(m_store.GetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, nullptr), "");
    EXPECT_FALSE(std::filesystem::exists(m_path));

    m_store.SetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, 600);
    m_store.SetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, 400);
    EXPECT_EQ(ReadFileText(m_path), "[CONFIG]\r\nWidth=600\r\nHeight=400\r\n");
    EXPECT_EQ(m_store.GetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, 370), 400);
    EXPECT_TRUE(Reports().empty());
}

// A change applied to a file as the last load left it.
struct ChangeCase {
    UINT codePage;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    bool integer;  // SetInt, which saves; otherwise SetString and Save
    std::string after;
};

TEST_F(IniFileChange, ReplacesOrInsertsOneLineAndKeepsTheRest) {
    const ChangeCase cases[] = {
        {CP_UTF8, nullptr, "CONFIG", "Width", "600", true, "[CONFIG]\r\nWidth=600\r\n"},
        {CP_UTF8, "", "CONFIG", "Width", "1", true, "[CONFIG]\r\nWidth=1\r\n"},
        {CP_UTF8, "[CONFIG]", "CONFIG", "Height", "400", true, "[CONFIG]\r\nHeight=400\r\n"},
        {CP_UTF8, "[CONFIG]\r\n", "CONFIG", "Height", "-5", true, "[CONFIG]\r\nHeight=-5\r\n"},
        {CP_UTF8, "  [ config ]  extra\r\n  WIDTH =  480  \r\n", "CONFIG", "Width", "500", true,
         "  [ config ]  extra\r\nWidth=500\r\n"},
        // The first of two sections receives the key.
        {CP_UTF8, "[CONFIG]\r\nHeight=1\r\n[CONFIG]\r\nWidth=2\r\n", "CONFIG", "Width", "7", true,
         "[CONFIG]\r\nHeight=1\r\nWidth=7\r\n[CONFIG]\r\nWidth=2\r\n"},
        // A new key goes after the section's blank lines, right before the next header.
        {CP_UTF8, "[CONFIG]\r\nWidth=1\r\n\r\n[OTHER]\r\nx=1\r\n", "CONFIG", "Height", "2", true,
         "[CONFIG]\r\nWidth=1\r\n\r\nHeight=2\r\n[OTHER]\r\nx=1\r\n"},
        // ... or after the last line of the file.
        {CP_UTF8, "[CONFIG]\r\nWidth=1\r\n\r\n\r\n", "CONFIG", "Height", "2", true,
         "[CONFIG]\r\nWidth=1\r\n\r\n\r\nHeight=2\r\n"},
        {CP_UTF8, "[CONFIG\r\nWidth=1\r\n", "CONFIG", "Width", "2", true,
         "[CONFIG\r\nWidth=1\r\n[CONFIG]\r\nWidth=2\r\n"},
        {CP_UTF8, "[OTHER]\r\nWidth=1\r\n", "CONFIG", "Width", "2", true,
         "[OTHER]\r\nWidth=1\r\n[CONFIG]\r\nWidth=2\r\n"},
        {CP_UTF8, "[CONFIG]\r\nWidth=1\r\nWidth=2\r\n", "CONFIG", "Width", "3", true,
         "[CONFIG]\r\nWidth=3\r\nWidth=2\r\n"},
        {CP_UTF8, "[CONFIG]\r\n;Width=1\r\n", "CONFIG", "Width", "2", true,
         "[CONFIG]\r\n;Width=1\r\nWidth=2\r\n"},
        // Everything else survives; LF and a missing last line end become CR LF.
        {CP_UTF8, "; top\nstray=1\n\n[A]\nk=v\n; c\n[CONFIG]\nWidth=1\n\n[B]\n  x = y  ", "CONFIG",
         "Width", "2", true,
         "; top\r\nstray=1\r\n\r\n[A]\r\nk=v\r\n; c\r\n[CONFIG]\r\nWidth=2\r\n\r\n[B]\r\n  x = y  "
         "\r\n"},
        {CP_UTF8, "[CONFIG]\r\nnote=a\rb\r\n", "CONFIG", "Width", "1", true,
         "[CONFIG]\r\nnote=a\rb\r\nWidth=1\r\n"},
        // The key and value as the caller passes them; the old line's form is gone.
        {CP_UTF8, "[CONFIG]\r\n  width = 1\r\n", "CONFIG", "WIDTH", " x y ", false,
         "[CONFIG]\r\nWIDTH= x y \r\n"},
        {CP_UTF8, nullptr, "CONFIG", "LicenseUrl", "http://h/p", false,
         "[CONFIG]\r\nLicenseUrl=http://h/p\r\n"},
        // GBK names whose trail bytes are ']' and '\'.
        {936, "[\x81\x5D]\r\nWidth=1\r\n[CONFIG]\r\n", "\x81\x5D", "Width", "2", false,
         "[\x81\x5D]\r\nWidth=2\r\n[CONFIG]\r\n"},
        {936,
         "[A\x81\x5D"
         "B]\r\n",
         "A\x81\x5D"
         "B",
         "\x81\x5C", "\x82\x5C", false,
         "[A\x81\x5D"
         "B]\r\n\x81\x5C=\x82\x5C\r\n"},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "before " << ::testing::PrintToString(c.before ? c.before : "(no file)")
                     << " set " << c.key << "=" << c.value);
        std::filesystem::remove(m_path);
        if (c.before != nullptr) {
            WriteFileText(m_path, c.before);
        }
        // A fresh store each time: a failed load keeps the lines it had.
        CIniFile store(c.codePage);
        store.SetFileName(m_path.c_str());
        store.Load();
        if (c.integer) {
            store.SetInt(c.section, c.key, std::stoi(c.value));
        } else {
            store.SetString(c.section, c.key, c.value);
            EXPECT_EQ(store.Save(), TRUE);
        }
        EXPECT_EQ(ReadFileText(m_path), c.after);
        EXPECT_EQ(store.GetString(c.section, c.key, kDefault),
                  c.integer ? c.value : Trimmed(c.value));
    }
}

TEST_F(IniFileLifecycle, UnsavedChangesAreDroppedByTheNextLookup) {
    WriteFileText(m_path, "[CONFIG]\r\nWidth=1\r\n");
    m_store.Load();
    m_store.SetString("CONFIG", "Width", "2");
    EXPECT_EQ(m_store.GetString("CONFIG", "Width", kDefault), "1");
    EXPECT_EQ(ReadFileText(m_path), "[CONFIG]\r\nWidth=1\r\n");
}

TEST_F(IniFileLifecycle, HandEditsAreSeenByTheNextLookup) {
    WriteFileText(m_path, "[CONFIG]\r\nWidth=1\r\n");
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 0), 1);
    WriteFileText(m_path, "[CONFIG]\r\nWidth=9\r\n");
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 0), 9);
}

TEST_F(IniFileLifecycle, FailedLoadKeepsThePreviousLines) {
    WriteFileText(m_path, "[CONFIG]\nWidth=1");
    EXPECT_EQ(m_store.Load(), TRUE);
    std::filesystem::remove(m_path);
    EXPECT_EQ(m_store.Load(), FALSE);
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 502);
    EXPECT_EQ(m_store.Save(), TRUE);
    EXPECT_EQ(ReadFileText(m_path), "[CONFIG]\r\nWidth=1\r\n");
}

TEST_F(IniFileLifecycle, WithoutAPathNothingIsTouched) {
    CIniFile store(CP_UTF8);
    EXPECT_EQ(store.Load(), FALSE);
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 502), 502);
    store.SetInt("CONFIG", "Width", 600);  // kept in the list only
    EXPECT_EQ(store.Save(), FALSE);
    store.SetFileName(nullptr);
    EXPECT_EQ(store.GetString("CONFIG", "Width", "d"), "d");
    EXPECT_EQ(g_iniFile.GetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, DEFAULT_LICENCE_HEIGHT), 370);
    EXPECT_TRUE(ListFolder(m_folder).empty());
}

TEST_F(IniFileLifecycle, FolderAtThePathIsNoFile) {
    std::filesystem::create_directory(m_path);
    EXPECT_EQ(m_store.Load(), FALSE);
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 502);
    EXPECT_EQ(m_store.Save(), FALSE);
    EXPECT_TRUE(std::filesystem::is_directory(m_path));
    EXPECT_TRUE(Reports().empty());
}

// A line may take all the file can hold.
TEST_F(IniFileLifecycle, LinesHaveNoLengthLimit) {
    std::string value(INI_FILE_SIZE_MAX - 64, 'x');
    value[1000] = '=';
    WriteFileText(m_path, "[CONFIG]\r\nKeySeed=" + value + "\r\n");
    EXPECT_EQ(m_store.GetString("CONFIG", "KeySeed", ""), value);
    m_store.SetInt("CONFIG", "Width", 1);
    EXPECT_EQ(ReadFileText(m_path), "[CONFIG]\r\nKeySeed=" + value + "\r\nWidth=1\r\n");
}

// The file system calls, except that every read hands out more bytes, as
// /dev/zero or a file that grows while it is read would.
class CEndlessIo : public CFileIo {
public:
    ssize_t Read(int, void* buffer, size_t size) override {
        std::memset(buffer, ';', size);
        m_handedOut += size;
        return static_cast<ssize_t>(size);
    }
    std::size_t m_handedOut = 0;
};

// What is at the path decides whether it is read at all: a folder, a FIFO
// without a writer, a device, or a file over the limit give no lines, no
// report, and a status that names the path and what it is.
TEST_F(IniFileReading, OnlyARegularFileOfBoundedSizeIsRead) {
    const std::string fifo = m_folder + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_folder + "/folder.ini";
    std::filesystem::create_directory(folder);
    const std::string large = m_folder + "/large.ini";
    WriteFileText(large, "[CONFIG]\r\nWidth=1\r\n" + std::string(2 << 20, ';'));
    const std::string full = m_folder + "/full.ini";
    const std::string fullHead = "[CONFIG]\r\nWidth=1\r\n;";
    WriteFileText(full, fullHead + std::string(INI_FILE_SIZE_MAX - fullHead.size(), ';'));
    const std::string linkToZero = m_folder + "/zero.ini";
    ASSERT_EQ(symlink("/dev/zero", linkToZero.c_str()), 0);

    const struct {
        std::string path;
        IniFault fault;
        const char* said;  // what the detail says it is
    } cases[] = {
        {"/dev/zero", IniFault::Device, "is a device, not a regular file"},
        {linkToZero, IniFault::Device, "is a device, not a regular file"},
        {fifo, IniFault::Fifo, "is a FIFO (named pipe), not a regular file"},
        {folder, IniFault::Folder, "is a folder, not a regular file"},
        {large, IniFault::TooLarge, "is larger than 1048576 bytes (1 MiB)"},
        {full, IniFault::Ok, ""},
        {m_folder + "/missing.ini", IniFault::Missing, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CIniFile store(CP_UTF8);
        store.SetFileName(c.path.c_str());
        const CIniStatus status = store.Read();
        EXPECT_EQ(status.m_code, c.fault);
        const std::string& said = status.m_detail;
        if (c.fault == IniFault::Ok) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find("the settings file '" + c.path + "'"), std::string::npos) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
        EXPECT_EQ(SettingsFileRefused(status),
                  c.fault != IniFault::Ok && c.fault != IniFault::Missing);
        EXPECT_EQ(store.GetInt("CONFIG", "Width", 502), c.fault == IniFault::Ok ? 1 : 502);
        // The seed stands in for a missing file only, by the same rule.
        store.SetUserFileName((m_folder + "/missing.ini").c_str(), c.path.c_str());
        EXPECT_EQ(store.Read().m_code, c.fault);
    }
    EXPECT_TRUE(Reports().empty());
}

TEST_F(IniFileReading, AFileTooLargeToReadIsNeverReplacedOnSave) {
    const std::string large = "[CONFIG]\r\nKeySeed=kept\r\n" + std::string(2 << 20, ';');
    WriteFileText(m_path, large);
    CIniFile store(CP_UTF8);
    store.SetFileName(m_path.c_str());
    ASSERT_EQ(store.Read().m_code, IniFault::TooLarge);
    store.SetInt("CONFIG", "Width", 600);  // saves, as the settings dialog does
    EXPECT_FALSE(store.Save());
    EXPECT_TRUE(ReadFileText(m_path) == large) << "the settings file was replaced";
}

TEST_F(IniFileReading, AFileThatKeepsGrowingIsCutOffAtTheLimit) {
    WriteFileText(m_path, "[CONFIG]\r\nWidth=1\r\n");
    ASSERT_EQ(m_store.Load(), TRUE);
    CEndlessIo io;
    m_store.SetIo(&io);
    EXPECT_EQ(m_store.Read().m_code, IniFault::TooLarge);
    EXPECT_LE(io.m_handedOut, INI_FILE_SIZE_MAX + 1);
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 502);
    m_store.SetIo(nullptr);
    EXPECT_TRUE(Reports().empty());
}

// The mark is no part of the first line, and a save keeps it.
TEST_F(IniFileReading, AByteOrderMarkIsSkippedAndKept) {
    WriteFileText(m_path, "\xEF\xBB\xBF[CONFIG]\r\nWidth=7\r\n");
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 7);
    m_store.SetInt("CONFIG", "Height", 9);
    EXPECT_EQ(ReadFileText(m_path), "\xEF\xBB\xBF[CONFIG]\r\nWidth=7\r\nHeight=9\r\n");
    // Only at the very start: further on the bytes are the line's own.
    WriteFileText(m_path, "[CONFIG]\r\n\xEF\xBB\xBFWidth=7\r\n");
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 502);
    // A file without the mark is saved without one.
    WriteFileText(m_path, "[CONFIG]\r\nWidth=8\r\n");
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 8);
    m_store.SetInt("CONFIG", "Height", 9);
    EXPECT_EQ(ReadFileText(m_path), "[CONFIG]\r\nWidth=8\r\nHeight=9\r\n");
}

TEST_F(IniFileReading, GetTextNamesAValueThatIsNoText) {
    const struct {
        UINT codePage;
        std::string value;
        bool valid;
    } cases[] = {
        {CP_UTF8, "http://h/\xE8\xA7\x86\xE9\xA2\x91", true},
        {CP_UTF8, "http://h/\xFF", false},
        {CP_UTF8, "http://h/\xE8\xA7", false},  // a character cut off
        {CP_UTF8, "\xED\xA0\x80", false},       // a surrogate
        {CP_GBK, "http://h/\x81\x5C", true},
        {CP_GBK, "http://h/\x81", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        WriteFileText(m_path, "[CONFIG]\r\nWidth=1\r\nLicenseUrl=" + c.value + "\r\n");
        CIniFile store(c.codePage);
        store.SetFileName(m_path.c_str());
        std::string value;
        const CIniStatus status = store.GetText("CONFIG", "LicenseUrl", "d", value);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(status.m_code, c.valid ? IniFault::Ok : IniFault::InvalidText);
        if (!c.valid) {
            EXPECT_EQ(status.m_detail, "LicenseUrl in section CONFIG of the settings file '" +
                                           m_path + "' is not valid text in the code page (" +
                                           CodePageCharset(c.codePage) + ")");
        }
        EXPECT_TRUE(store.GetText("CONFIG", "Width", "d", value).Ok());
        EXPECT_EQ(value, "1");
        EXPECT_TRUE(store.GetText("CONFIG", "Height", "d", value).Ok());
        EXPECT_EQ(value, "d");
    }
    std::filesystem::remove(m_path);
    std::string value = "old";
    EXPECT_EQ(m_store.GetText("CONFIG", "Width", "d", value).m_code, IniFault::Missing);
    EXPECT_EQ(value, "d");
}

}  // namespace
