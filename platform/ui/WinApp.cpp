#include "platform/ui/WinApp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/text/FileError.h"
#include "platform/text/Translate.h"
#include "platform/ui/GuardedCall.h"
#include "platform/ui/QtText.h"
#include "platform/ui/QtUiServices.h"
#include "platform/ui/Wnd.h"
#include "platform/uicore/UiServices.h"

namespace {

CWinApp* g_pApp = nullptr;
bool g_bCommonControls = false;
bool g_bControlContainer = false;

}  // namespace

IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

CWinApp::CWinApp(const char* lpszAppName) {
    // The object constructed last wins; the pointer does not own it.
    g_pApp = this;
    if (lpszAppName != nullptr) {
        AfxSetAppName(lpszAppName);
    }
    m_strAppName = AfxGetAppName();
    // Points into m_strAppName, so changing that string later can leave this pointer dangling.
    m_pszAppName = m_strAppName.c_str();
}

CWinApp::~CWinApp() {
    // Destroying an older object leaves a later one registered.
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    // The event loop's own exit code is dropped; the result comes from ExitInstance.
    QApplication::exec();
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    return 0;
}

void CWinApp::SetRegistryKey(const char* lpszRegistryKey) {
    m_strRegistryKey = lpszRegistryKey ? lpszRegistryKey : "";
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

CWnd* AfxGetMainWnd() {
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

void InitCommonControls() {
    g_bCommonControls = true;
}

void AfxEnableControlContainer() {
    g_bControlContainer = true;
}

BOOL AfxIsCommonControlsInitialized() {
    return g_bCommonControls;
}

BOOL AfxIsControlContainerEnabled() {
    return g_bControlContainer;
}

void AfxShowFileError(const std::string& message) {
    AfxMessageBox(message.c_str(), MB_OK | MB_ICONEXCLAMATION);
}

int AfxWinMain(int& argc, char** argv) {
    QApplication qtApp(argc, argv);
    // The messages are Chinese like the rest of the interface, whatever the
    // locale (chosen after QApplication, which sets the locale from the
    // environment).
    InitMessageLanguage(EMessageLanguage::Chinese, argc > 0 ? argv[0] : nullptr);
    CWinApp* pApp = AfxGetApp();
    if (pApp == nullptr) {
        return -1;
    }
    QCoreApplication::setApplicationName(AnsiToQString(pApp->m_pszAppName));

    // The interface is Chinese; Qt's own dialogs follow when its
    // translations are installed.
    QTranslator translator;
    if (translator.load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(&translator);
    }

    CQtUiServices services;
    // Installed before InitInstance, so that dialogs and file errors during start-up already reach
    // Qt.
    IUiServices* pPreviousServices = SetUiServices(&services);
    FileErrorReporter previousReporter = SetFileErrorReporter(&AfxShowFileError);

    BOOL bInitialized = FALSE;
    // Remains the result if Run or ExitInstance throws.
    int nResult = -1;
    AfxGuardedCall([&] { bInitialized = pApp->InitInstance(); });
    // If InitInstance throws, bInitialized is still FALSE, so ExitInstance runs and supplies the
    // result.
    AfxGuardedCall([&] { nResult = bInitialized ? pApp->Run() : pApp->ExitInstance(); });

    // Reached even after an exception in the guarded calls. The services object is local, so its
    // pointer must be withdrawn before returning.
    SetFileErrorReporter(previousReporter);
    SetUiServices(pPreviousServices);
    return nResult;
}
