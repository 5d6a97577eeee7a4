#pragma once
// The application object and the program's entry. The program defines
// exactly one object of a CWinApp subclass with static storage duration;
// main hands over to AfxWinMain, which sets up Qt and the UI services and
// runs the object's life cycle: InitInstance, then Run (only when
// InitInstance returned TRUE) or straight to ExitInstance.

#include <string>

#include "platform/text/WinTypes.h"
#include "platform/ui/CmdTarget.h"

class CWnd;

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)

public:
    // Registers the object as the application. lpszAppName names the
    // application; nullptr takes the executable's file name without its
    // extension.
    explicit CWinApp(const char* lpszAppName = nullptr);
    ~CWinApp() override;

    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The program's start; TRUE to go on to Run's event loop, FALSE to go
    // straight to ExitInstance. The base does nothing and returns TRUE.
    virtual BOOL InitInstance();

    // Runs the Qt event loop until it quits, then ExitInstance; returns its
    // result.
    virtual int Run();

    // The program's end; its result is the process's exit status (0).
    virtual int ExitInstance();

    // Records the registry key under which settings would be kept. Nothing
    // is ever stored there.
    void SetRegistryKey(const char* lpszRegistryKey);

    // The key SetRegistryKey recorded (ANSI), empty before.
    const std::string& GetRegistryKey() const { return m_strRegistryKey; }

    // The application's name (ANSI): given to the constructor, or the
    // executable's file name without its extension.
    const char* m_pszAppName = nullptr;

    // The main window while it exists; dialogs without a parent are owned by it.
    CWnd* m_pMainWnd = nullptr;

private:
    std::string m_strAppName;
    std::string m_strRegistryKey;
};

// The one application object, or nullptr when the program defines none.
CWinApp* AfxGetApp();

// The application's main window, or nullptr.
CWnd* AfxGetMainWnd();

// The framework's entry: creates the QApplication, installs the Qt UI
// services and the file-error message box, and runs the application
// object's life cycle. Returns the process's exit status; -1 when there is
// no application object.
int AfxWinMain(int& argc, char** argv);

// The file-error reporter that AfxWinMain installs: the message in a box
// with an exclamation icon, captioned with the application's name.
void AfxShowFileError(const std::string& message);

// The common-controls library needs no set-up here; the call is recorded.
void InitCommonControls();

// Support for ActiveX controls in dialogs: none is needed; the call is recorded.
void AfxEnableControlContainer();

// Whether InitCommonControls and AfxEnableControlContainer have been called.
BOOL AfxIsCommonControlsInitialized();
BOOL AfxIsControlContainerEnabled();
