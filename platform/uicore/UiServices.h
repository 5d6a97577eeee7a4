#pragma once
// The user-interface services that the system's code asks for by name: the
// message box, the Open dialog and the folder browser. They sit behind one
// interface so that code without a GUI can call them (a program without one
// installs nothing, and every box then answers IDOK at once), the GUI installs
// its Qt implementation at start, and tests install a recording fake that
// answers without blocking.
//
// This header has no Qt in it: the protection routine and the command-line
// tool reach MessageBoxA through it. Every text crossing this interface is
// narrow text in the ANSI code page.

#include <optional>
#include <string>
#include <string_view>

#include "platform/text/WinTypes.h"

class CWnd;

// Message box buttons (the low four bits of the type).
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_OKCANCEL = 0x0001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x0002;
constexpr UINT MB_YESNOCANCEL = 0x0003;
constexpr UINT MB_YESNO = 0x0004;
constexpr UINT MB_RETRYCANCEL = 0x0005;
constexpr UINT MB_TYPEMASK = 0x000F;

// Message box icons.
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONMASK = 0x00F0;

// Which button is the default one.
constexpr UINT MB_DEFBUTTON2 = 0x0100;
constexpr UINT MB_DEFMASK = 0x0F00;

// Message box results besides IDOK and IDCANCEL.
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Open-dialog flags.
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;

// Folder-browser flags.
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;

// What the Open dialog is asked to show.
struct COpenFileRequest {
    std::string defExt;           // appended to a typed name that has no extension ("wmv")
    std::string initialFileName;  // the name shown at first; a pattern such as "*.wmv" filters
    DWORD flags = 0;              // OFN_* bits
    std::string filter;           // "Title|pattern|Title|pattern||", patterns joined by ';'
};

// What the folder browser gave back.
struct CFolderChoice {
    enum class Kind {
        Cancelled,  // the user closed the browser without choosing
        Path,       // an item with a file-system path, in path
        NoPath,     // an item was chosen, but it has no file-system path
    };
    Kind kind = Kind::Cancelled;
    std::string path;  // set only for Kind::Path

    static CFolderChoice Cancelled() { return {}; }
    static CFolderChoice Chosen(std::string path) { return {Kind::Path, std::move(path)}; }
    static CFolderChoice ChosenWithoutPath() { return {Kind::NoPath, {}}; }
};

// The services themselves. Implementations are called on the GUI thread,
// except MessageBox, which may be called from any thread.
class IUiServices {
public:
    virtual ~IUiServices() = default;

    // Shows a modal message box over owner (nullptr: no owner) and returns the
    // button's result (IDOK, IDCANCEL, IDYES...). type holds MB_* bits.
    virtual int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                           UINT type) = 0;

    // Shows the Open dialog over owner; the chosen file's full path, or
    // nothing when the user cancels.
    virtual std::optional<std::string> GetOpenFileName(CWnd* owner,
                                                       const COpenFileRequest& request) = 0;

    // Shows the folder browser over owner with title above the tree; flags
    // holds BIF_* bits.
    virtual CFolderChoice BrowseForFolder(CWnd* owner, const std::string& title, UINT flags) = 0;
};

// Installs the services (nullptr removes them) and returns the ones in force
// before. The caller keeps ownership; the services must outlive their use.
IUiServices* SetUiServices(IUiServices* services);

// The installed services, or nullptr when there are none.
IUiServices* GetUiServices();

// A message box through the installed services; a nullptr caption reads
// "错误". Without services nothing is shown and the result is IDOK.
int MessageBoxA(CWnd* owner, const char* text, const char* caption, UINT type);

// The Open dialog through the installed services; nothing (as if cancelled)
// without services.
std::optional<std::string> AfxGetOpenFileName(CWnd* owner, const COpenFileRequest& request);

// The folder browser through the installed services; Cancelled without
// services.
CFolderChoice AfxBrowseForFolder(CWnd* owner, const std::string& title, UINT flags);

// A message box without owner captioned with the application's name.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

// The application's name: the executable's file name without its extension.
// Worked out from /proc/self/exe on first use unless AfxSetAppName set it.
const char* AfxGetAppName();

// Replaces the application's name (the application object does this at start
// when it was given a name of its own).
void AfxSetAppName(std::string_view name);

// The file name of exePath without its directory and its last extension
// ("/opt/app/Pravoly" -> "Pravoly", "/opt/app.exe" -> "app"). Only '/'
// separates, so no byte of a double-byte character is taken for one. A name
// whose only dot is its first character keeps it (".tool" -> ".tool").
std::string AppNameFromExePath(std::string_view exePath);
