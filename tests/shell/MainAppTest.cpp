// The application object's start: the framework pieces it initialises, the
// registry key, the main dialog it runs, and conf.ini beside the executable,
// which is read once when the main dialog opens and never written.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QWidget>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "config/IniFile.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "shell/MainApp.h"
#include "shell/MainDialog.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/TestFiles.h"

namespace {

// File calls of the store that record what they are asked and touch nothing:
// every file is missing and nothing can be created.
class CRecordingIniIo : public CFileIo {
public:
    int Open(const char* path, int flags, mode_t) override {
        if ((flags & O_DIRECTORY) != 0) {
            ++m_writes;  // the folder of a file to write
            errno = EACCES;
            return -1;
        }
        m_opened.push_back(path);
        errno = ENOENT;
        return -1;
    }
    bool IsWritable(const char*) override {
        ++m_writes;
        return false;
    }
    int OpenAt(int, const char*, int, mode_t) override {
        ++m_writes;
        errno = EACCES;
        return -1;
    }
    int RenameAt(int, const char*, int, const char*, unsigned) override {
        ++m_writes;
        errno = EACCES;
        return -1;
    }
    int MakeFolderAt(int, const char*, mode_t) override {
        ++m_writes;
        errno = EACCES;
        return -1;
    }

    std::vector<std::string> m_opened;
    int m_writes = 0;
};

// What a file looks like from outside, to tell whether it was touched.
struct FileState {
    bool exists = false;
    std::string content;
    struct timespec modified {};

    static FileState Of(const std::string& path) {
        FileState state;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            state.exists = true;
            state.modified = st.st_mtim;
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            state.content = bytes.str();
        }
        return state;
    }
    bool operator==(const FileState& other) const {
        return exists == other.exists && content == other.content &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

std::string ExeFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.rfind('/') + 1);
}

class MainAppTest : public QtWidgetTest {
protected:
    CRecordingUiServices m_ui;
};

TEST_F(MainAppTest, ConfigurationIsConfIniBesideTheExecutable) {
    CRecordingIniIo io;
    g_iniFile.SetIo(&io);
    CMainDialog dlg;
    WhenModalShown([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    g_iniFile.SetIo(nullptr);

    EXPECT_EQ(GetExeDir(), ExeFolder());
    ASSERT_EQ(io.m_opened.size(), 1u);  // loaded once, when the dialog opened
    EXPECT_EQ(io.m_opened[0], ExeFolder() + "conf.ini");
    EXPECT_EQ(io.m_writes, 0);
    EXPECT_TRUE(m_ui.Boxes().empty());  // a missing file is no message
}

// The store's calls as above, except that conf.ini opens as what a test put
// in its place: a named pipe, a folder, a file over the size cap.
class CSwappedIniIo : public CRecordingIniIo {
public:
    explicit CSwappedIniIo(std::string stand) : m_stand(std::move(stand)) {}
    int Open(const char* path, int flags, mode_t mode) override {
        if ((flags & O_DIRECTORY) == 0 && std::string(path).ends_with("/conf.ini")) {
            m_opened.push_back(path);
            return ::open(m_stand.c_str(), flags, mode);
        }
        return CRecordingIniIo::Open(path, flags, mode);
    }

private:
    std::string m_stand;
};

TEST_F(MainAppTest, SettingsFileThatCannotBeUsedIsSaidOnceAndLeftAlone) {
    CTempFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = folder / "large.ini";
    WriteFileText(large, "[CONFIG]\nKeySeed=" + std::string(INI_FILE_SIZE_MAX, 'a') + "\n");
    const std::pair<std::string, const char*> cases[] = {
        {fifo, "FIFO"},
        {folder.Folder("folder"), "folder"},
        {large, "larger than"},
    };
    for (const auto& [stand, words] : cases) {
        m_ui.Clear();
        // A pipe or a folder is compared by what stat says (reading a pipe
        // would wait for a writer), a file by its bytes too.
        const auto identity = [](const std::string& path) {
            struct stat st {};
            (void)::lstat(path.c_str(), &st);
            const FileState bytes = S_ISREG(st.st_mode) ? FileState::Of(path) : FileState{};
            return std::tuple(st.st_mode, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                              st.st_mtim.tv_nsec, bytes.content);
        };
        const auto before = identity(stand);
        CSwappedIniIo io(stand);
        g_iniFile.SetIo(&io);
        CMainDialog dlg;
        WhenModalShown([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        // The defaults apply: nothing of the refused file is taken.
        EXPECT_EQ(g_iniFile.GetString("CONFIG", "KeySeed", "unset"), "unset") << stand;
        g_iniFile.SetIo(nullptr);

        const auto boxes = m_ui.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << stand;
        EXPECT_NE(boxes[0].text.find(ExeFolder() + "conf.ini"), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].text.find(words), std::string::npos) << boxes[0].text;
        EXPECT_NE(boxes[0].type & MB_ICONWARNING, 0u);
        EXPECT_EQ(io.m_writes, 0) << stand;
        EXPECT_TRUE(identity(stand) == before) << stand;
    }
}

TEST_F(MainAppTest, InitInstanceRunsTheMainDialogAndReturnsFalse) {
    const std::string confIni = GetExeDir() + "conf.ini";
    const FileState before = FileState::Of(confIni);

    EXPECT_EQ(AfxGetApp(), &theApp);
    CWnd* mainWindowWhileOpen = nullptr;
    WhenModalShown(
        [&](QWidget* w) {
            mainWindowWhileOpen = AfxGetMainWnd();
            EXPECT_EQ(mainWindowWhileOpen, DialogOf(w));
            EXPECT_EQ(w->windowTitle(), QStringLiteral("KestruneDRM视频加密器"));
            PressKey(w, Qt::Key_Escape);
        },
        "IDD_102");
    EXPECT_FALSE(theApp.InitInstance());

    EXPECT_NE(mainWindowWhileOpen, nullptr);
    EXPECT_EQ(theApp.m_pMainWnd, nullptr);  // the dialog is gone
    EXPECT_TRUE(AfxIsCommonControlsInitialized());
    EXPECT_TRUE(AfxIsControlContainerEnabled());
    EXPECT_EQ(theApp.GetRegistryKey(), Utf8ToAnsi("应用程序向导生成的本地应用程序"));
    EXPECT_STREQ(theApp.m_pszAppName, "pravoly_shell_tests");
    EXPECT_STREQ(AfxGetAppName(), "pravoly_shell_tests");

    // Closing wrote nothing: conf.ini is as it was (absent stays absent).
    EXPECT_TRUE(FileState::Of(confIni) == before);
}

}  // namespace
