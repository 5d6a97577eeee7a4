#include "shell/MainApp.h"

#include "platform/text/CodePage.h"
#include "shell/MainDialog.h"

// The application object, constructed before the framework's entry runs.
CMainApp theApp;

CMainApp::CMainApp() = default;

BOOL CMainApp::InitInstance() {
    InitCommonControls();
    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey(Utf8ToAnsi("应用程序向导生成的本地应用程序").c_str());

    CMainDialog dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();

    // The dialog has closed: return FALSE so that the framework ends the
    // program instead of entering an event loop of its own.
    return FALSE;
}
