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
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "config/IniFile.h"
#include "shell/MainApp.h"
#include "shell/MainDialog.h"
#include "tests/support/ModalDriver.h"
#include "platform/fs/PathHelpers.h"
#include "tests/support/RecordingUiServices.h"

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
