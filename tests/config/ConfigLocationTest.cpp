// Where conf.ini lives: beside the executable when its folder can keep it,
// otherwise in the user's configuration folder, seeded from the copy beside
// the executable; and the store reading and saving there.
//
// The tests run as the super-user, who may write into any folder, so a
// folder "the user cannot write" is one the probe says is read-only.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "config/ConfigLocation.h"
#include "config/IniFile.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The system's answers, except for the folders it is told are read-only and
// for the environment and home folder it is given.
class CFakeProbe : public CConfigLocationProbe {
public:
    bool IsWritableFolder(const std::string& folder) const override {
        return m_readOnly.count(WithoutSlash(folder)) == 0 &&
               CConfigLocationProbe::IsWritableFolder(folder);
    }
    std::string Environment(const char* name) const override {
        const auto found = m_environment.find(name);
        return found == m_environment.end() ? std::string() : found->second;
    }
    std::string HomeFolder() const override { return m_home; }

    static std::string WithoutSlash(std::string folder) {
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder;
    }

    std::set<std::string> m_readOnly;
    std::map<std::string, std::string> m_environment;
    std::string m_home;
};

class ConfigLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_temp = std::make_unique<CTempFolder>("pravoly-location-", "/tmp");
        ASSERT_FALSE(m_temp->Root().empty());
        m_root = m_temp->Root();
        m_exeDir = m_root + "/app/";
        m_home = m_root + "/home";
        fs::create_directories(m_exeDir);
        fs::create_directories(m_home);
        m_probe.m_home = m_home;
    }

    void TearDown() override { m_temp.reset(); }

    void MakeExeFolderReadOnly() { m_probe.m_readOnly.insert(CFakeProbe::WithoutSlash(m_exeDir)); }

    std::string ExeCopy() const { return m_exeDir + "conf.ini"; }
    std::string UserCopy() const { return m_home + "/.config/Pravoly/conf.ini"; }

    std::unique_ptr<CTempFolder> m_temp;  // removed after the test
    std::string m_root;                   // its path
    std::string m_exeDir;
    std::string m_home;
    CFakeProbe m_probe;
};

TEST_F(ConfigLocationTest, PicksBesideTheExecutableOrTheUserFolder) {
    enum class ExeCopyState { Missing, Writable, ReadOnly };
    struct Case {
        const char* name;
        bool folderReadOnly;
        ExeCopyState copy;
        bool inUserFolder;
        bool seeded;  // the copy beside the executable gives the starting values
    };
    const Case cases[] = {
        {"writable folder, no conf.ini", false, ExeCopyState::Missing, false, false},
        {"writable folder and conf.ini", false, ExeCopyState::Writable, false, false},
        // A conf.ini without any write bit was meant to stay as it is.
        {"writable folder, read-only conf.ini", false, ExeCopyState::ReadOnly, true, true},
        {"read-only folder, no conf.ini", true, ExeCopyState::Missing, true, false},
        // The file alone could be written, but a save replaces it through a
        // new file in the folder.
        {"read-only folder, writable conf.ini", true, ExeCopyState::Writable, true, true},
        {"read-only folder, read-only conf.ini", true, ExeCopyState::ReadOnly, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ExeCopy());
        m_probe.m_readOnly.clear();
        if (c.copy != ExeCopyState::Missing) {
            WriteFileText(ExeCopy(), "[CONFIG]\r\n");
            chmod(ExeCopy().c_str(), c.copy == ExeCopyState::ReadOnly ? 0444 : 0644);
        }
        if (c.folderReadOnly) {
            MakeExeFolderReadOnly();
        }
        const CConfigLocation location = LocateConfigFile(m_exeDir, m_probe);
        EXPECT_EQ(location.m_inUserFolder, c.inUserFolder);
        EXPECT_EQ(location.m_path, c.inUserFolder ? UserCopy() : ExeCopy());
        EXPECT_EQ(location.m_seedPath, c.seeded ? ExeCopy() : std::string());
    }
}

TEST_F(ConfigLocationTest, UserFolderFollowsXdgConfigHome) {
    struct Case {
        const char* xdgConfigHome;  // nullptr: not set
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "/home/u", "/home/u/.config/Pravoly/conf.ini"},
        {"", "/home/u/", "/home/u/.config/Pravoly/conf.ini"},
        {"/srv/cfg", "/home/u", "/srv/cfg/Pravoly/conf.ini"},
        {"/srv/cfg/", "/home/u", "/srv/cfg/Pravoly/conf.ini"},
        // A relative value is ignored.
        {"cfg", "/home/u", "/home/u/.config/Pravoly/conf.ini"},
        {"/srv/cfg", "", "/srv/cfg/Pravoly/conf.ini"},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        CFakeProbe probe;
        if (c.xdgConfigHome) {
            probe.m_environment["XDG_CONFIG_HOME"] = c.xdgConfigHome;
        }
        probe.m_home = c.home;
        EXPECT_EQ(UserConfigFilePath(probe), c.expected)
            << (c.xdgConfigHome ? c.xdgConfigHome : "(unset)") << " " << c.home;
    }
}

TEST_F(ConfigLocationTest, WithoutAnyHomeStaysBesideTheExecutable) {
    MakeExeFolderReadOnly();
    m_probe.m_home.clear();
    const CConfigLocation location = LocateConfigFile(m_exeDir, m_probe);
    EXPECT_EQ(location.m_path, ExeCopy());
    EXPECT_FALSE(location.m_inUserFolder);
}

TEST_F(ConfigLocationTest, ReadPathPrefersTheUserFileThenTheSeed) {
    MakeExeFolderReadOnly();
    CConfigLocation location = LocateConfigFile(m_exeDir, m_probe);
    EXPECT_EQ(location.ReadPath(m_probe), UserCopy());  // neither exists: where it will be
    WriteFileText(ExeCopy(), "[CONFIG]\r\n");
    location = LocateConfigFile(m_exeDir, m_probe);
    EXPECT_EQ(location.ReadPath(m_probe), ExeCopy());
    fs::create_directories(fs::path(UserCopy()).parent_path());
    WriteFileText(UserCopy(), "[CONFIG]\r\n");
    EXPECT_EQ(location.ReadPath(m_probe), UserCopy());
}

TEST_F(ConfigLocationTest, TheInstallFolderTakesNoNewFile) {
    const CConfigLocationProbe& system = CConfigLocationProbe::System();
    EXPECT_TRUE(system.IsWritableFolder(m_exeDir));
    if (fs::is_directory(PRAVOLY_TEST_INSTALL_BINDIR)) {
        EXPECT_FALSE(system.IsWritableFolder(PRAVOLY_TEST_INSTALL_BINDIR));
        EXPECT_FALSE(system.IsWritableFolder(std::string(PRAVOLY_TEST_INSTALL_BINDIR) + "/"));
    }
    // bin/ of a prefix that `cmake --install` laid out, wherever it is.
    const std::string prefix = m_root + "/prefix";
    fs::create_directories(prefix + "/bin");
    EXPECT_TRUE(system.IsWritableFolder(prefix + "/bin/"));
    fs::create_directories(prefix + "/share/applications");
    WriteFileText(prefix + "/share/applications/pravoly.desktop", "[Desktop Entry]\n");
    EXPECT_FALSE(system.IsWritableFolder(prefix + "/bin/"));
    EXPECT_TRUE(system.IsWritableFolder(prefix + "/"));  // only its bin/
    // So an installed program without a conf.ini beside it uses the user's.
    const CConfigLocation location = LocateConfigFile(prefix + "/bin/");
    EXPECT_TRUE(location.m_inUserFolder);
}

// The whole road of a setting when the executable's folder cannot keep
// conf.ini: the starting values come from the copy beside the executable,
// the save lands in the user's folder (made 0700), the copy beside the
// executable stays as it was, and from then on the user's file is the one
// read.
TEST_F(ConfigLocationTest, SaveLandsInTheUserFolderSeededFromTheExecutableCopy) {
    const std::string exeBytes =
        "; the publisher's settings\r\n[CONFIG]\r\nWidth=600\r\nKeySeed=abc\r\n[OTHER]\r\nx=1\r\n";
    WriteFileText(ExeCopy(), exeBytes);
    MakeExeFolderReadOnly();
    const CConfigLocation location = LocateConfigFile(m_exeDir, m_probe);
    ASSERT_TRUE(location.m_inUserFolder);

    CIniFile store(CP_UTF8);
    UseConfigLocation(store, location);
    EXPECT_TRUE(store.Load());
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 0), 600);
    EXPECT_EQ(store.GetString("CONFIG", "KeySeed", ""), "abc");
    EXPECT_FALSE(fs::exists(m_home + "/.config"));  // reading creates nothing

    store.SetInt("CONFIG", "Height", 400);
    ASSERT_TRUE(fs::exists(UserCopy()));
    EXPECT_EQ(ReadFileText(UserCopy()),
              "; the publisher's settings\r\n[CONFIG]\r\nWidth=600\r\nKeySeed=abc\r\nHeight=400\r\n"
              "[OTHER]\r\nx=1\r\n");
    for (const std::string& folder : {m_home + "/.config", m_home + "/.config/Pravoly"}) {
        struct stat status;
        ASSERT_EQ(stat(folder.c_str(), &status), 0) << folder;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << folder;
    }
    struct stat status;
    ASSERT_EQ(stat(UserCopy().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);  // it holds the secrets
    EXPECT_EQ(ReadFileText(ExeCopy()), exeBytes);

    // The user's file now exists and is the one read: a later change to the
    // copy beside the executable no longer counts.
    WriteFileText(ExeCopy(), "[CONFIG]\r\nWidth=1\r\nHeight=1\r\n");
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 0), 600);
    EXPECT_EQ(store.GetInt("CONFIG", "Height", 0), 400);
    // A new start finds the same.
    CIniFile restarted(CP_UTF8);
    UseConfigLocation(restarted, LocateConfigFile(m_exeDir, m_probe));
    EXPECT_EQ(restarted.GetInt("CONFIG", "Height", 0), 400);
}

TEST_F(ConfigLocationTest, WithoutACopyBesideTheExecutableTheUserFileStartsEmpty) {
    MakeExeFolderReadOnly();
    m_probe.m_environment["XDG_CONFIG_HOME"] = m_root + "/xdg/deeper";
    CIniFile store(CP_UTF8);
    UseConfigLocation(store, LocateConfigFile(m_exeDir, m_probe));
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 502), 502);
    store.SetInt("CONFIG", "Width", 640);
    EXPECT_EQ(ReadFileText(m_root + "/xdg/deeper/Pravoly/conf.ini"), "[CONFIG]\r\nWidth=640\r\n");
    EXPECT_FALSE(fs::exists(ExeCopy()));
}

TEST_F(ConfigLocationTest, WritableExecutableFolderKeepsConfIniBesideIt) {
    WriteFileText(ExeCopy(), "[CONFIG]\r\nWidth=600\r\n");
    CIniFile store(CP_UTF8);
    UseConfigLocation(store, LocateConfigFile(m_exeDir, m_probe));
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 0), 600);
    store.SetInt("CONFIG", "Height", 400);
    EXPECT_EQ(ReadFileText(ExeCopy()), "[CONFIG]\r\nWidth=600\r\nHeight=400\r\n");
    EXPECT_FALSE(fs::exists(m_home + "/.config"));
}

TEST_F(ConfigLocationTest, SetFileNameDropsTheSeed) {
    WriteFileText(ExeCopy(), "[CONFIG]\r\nWidth=600\r\n");
    CIniFile store(CP_UTF8);
    store.SetUserFileName(UserCopy().c_str(), ExeCopy().c_str());
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 0), 600);
    store.SetFileName(UserCopy().c_str());
    EXPECT_EQ(store.GetInt("CONFIG", "Width", 0), 0);
    // Without SetUserFileName a save makes no folder.
    store.SetInt("CONFIG", "Width", 1);
    EXPECT_FALSE(fs::exists(m_home + "/.config"));
}

}  // namespace
