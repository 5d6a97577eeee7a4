#include "dialogs/SingleFileDialog.h"

#include <cstdio>

#include "config/IniFile.h"
#include "jobs/JobRules.h"
#include "jobs/ProtectJob.h"
#include "platform/com/HResult.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/uicore/FileDialog.h"
#include "platform/uicore/UiServices.h"

namespace {

constexpr char kDefaultSuffix[] = "_drm";
constexpr char kDefaultVideoId[] = "1";

// The Open dialog's offer.
constexpr char kMediaDefExt[] = "wmv";
constexpr char kMediaFileName[] = "*.wmv";
// In the MFC filter form, a label and its pattern are separated by one bar and the list is closed
// by two.
constexpr char kMediaFilter[] = "WMV File(*.wmv)|*.wmv||";
// OFN_FILEMUSTEXIST holds for files picked in the Open dialog; a path typed straight into the edit
// does not pass through it.
constexpr DWORD kMediaFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER;

constexpr char kFolderTitle[] = "请选择加密后的文件保存目录:";

constexpr char kNoInputFile[] = "请选择要加密的视频文件";
constexpr char kNoOutputDir[] = "请选择保存的目录";
constexpr char kOutputIsInput[] = "输出文件与源文件相同，请更改文件后缀或保存目录";
constexpr char kPathHasNul[] = "文件路径或文件后缀中不能有空字符（NUL），请更改";
constexpr char kSuffixHasSeparator[] = "文件后缀中不能有路径分隔符 / 或 \\，请更改文件后缀";
constexpr char kSuffixIsDots[] = "文件后缀不能是 . 或 ..，请更改文件后缀";
constexpr char kSuffixHasControl[] = "文件后缀不能包含制表符、换行符等控制字符，请更改文件后缀";
constexpr char kNameIsEmpty[] = "输出文件名为空，请更改文件后缀";
constexpr char kNameIsDots[] = "输出文件名不能是 . 或 ..，请更改文件后缀";

// The message for an output path CheckOutputPath refuses.
const char* OutputPathFaultText(OutputPathFault fault) {
    switch (fault) {
        case OutputPathFault::HasNul:
            return kPathHasNul;
        case OutputPathFault::SuffixHasSeparator:
            return kSuffixHasSeparator;
        case OutputPathFault::SuffixIsDots:
            return kSuffixIsDots;
        case OutputPathFault::SuffixHasControl:
            return kSuffixHasControl;
        case OutputPathFault::NameIsEmpty:
            return kNameIsEmpty;
        case OutputPathFault::NameIsDots:
            return kNameIsDots;
        case OutputPathFault::None:
            break;
    }
    return nullptr;
}
constexpr char kSucceeded[] = "加密成功!";
// The log line after it, before the copy's path.
constexpr char kWrittenTo[] = "加密成功，副本已写到：";
constexpr char kFailed[] = "加密失败!";

}  // namespace

IMPLEMENT_DYNAMIC(CSingleFileDialog, CDialog)

CSingleFileDialog::CSingleFileDialog(CWnd* pParent) : CDialog(IDD_SINGLEFILE_DIALOG, pParent) {}

CSingleFileDialog::~CSingleFileDialog() = default;

BEGIN_MESSAGE_MAP(CSingleFileDialog, CDialog)
ON_BN_CLICKED(IDC_BTN_BROWSEFILE, &CSingleFileDialog::OnBnClickedBrowseFile)
ON_BN_CLICKED(IDC_BTN_BROWSEDIR, &CSingleFileDialog::OnBnClickedBrowseDir)
ON_BN_CLICKED(IDOK, &CSingleFileDialog::OnBnClickedOk)
END_MESSAGE_MAP()

BOOL CSingleFileDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_EDIT_SUFFIX, kDefaultSuffix);
    SetDlgItemText(IDC_EDIT_VIDEOID, kDefaultVideoId);
    return TRUE;
}

void CSingleFileDialog::OnBnClickedBrowseFile() {
    CFileDialog dlg(TRUE, kMediaDefExt, kMediaFileName, kMediaFlags, kMediaFilter, this);
    if (dlg.DoModal() != IDOK) {
        return;
    }
    const std::string strPath = dlg.GetPathName();
    SetDlgItemText(IDC_EDIT_INPUTFILE, strPath.c_str());
    SetDlgItemText(IDC_EDIT_OUTPUTDIR, GetPathDir(strPath).c_str());
}

void CSingleFileDialog::OnBnClickedBrowseDir() {
    const CFolderChoice choice =
        AfxBrowseForFolder(this, Utf8ToAnsi(kFolderTitle), BIF_RETURNONLYFSDIRS);
    // An item without a file-system path (a virtual folder) leaves the edit
    // as it was, like a cancelled browser.
    if (choice.kind == CFolderChoice::Kind::Path) {
        SetDlgItemText(IDC_EDIT_OUTPUTDIR, choice.path.c_str());
    }
}

void CSingleFileDialog::OnBnClickedOk() {
    GetDlgItemText(IDC_EDIT_INPUTFILE, m_strInputFile);
    if (m_strInputFile.empty()) {
        ShowMessage(kNoInputFile);
        return;
    }
    GetDlgItemText(IDC_EDIT_OUTPUTDIR, m_strOutputDir);
    if (m_strOutputDir.empty()) {
        ShowMessage(kNoOutputDir);
        return;
    }
    CProtectJob job;
    job.inputPath = m_strInputFile;
    job.outputDir = m_strOutputDir;
    job.suffix = GetDlgItemText(IDC_EDIT_SUFFIX);
    job.videoId = GetDlgItemText(IDC_EDIT_VIDEOID);

    // Refused before anything is written: a suffix such as "/../x" that would
    // put the copy outside the chosen folder, an output that is the input
    // (an empty suffix with the input's own folder, or a link to it), and
    // stored licence settings, read now, that the settings dialog would
    // refuse.
    const CProtectJobResult result = ProtectOneFile(g_iniFile, job);
    if (result.m_step != ProtectJobStep::OutputPath) {
        m_strOutputDir = NormalizeFolder(m_strOutputDir);
    }
    switch (result.m_step) {
        case ProtectJobStep::OutputPath:
            ShowMessage(OutputPathFaultText(result.m_pathFault));
            return;
        case ProtectJobStep::OutputIsInput:
            ShowMessage(kOutputIsInput);
            return;
        case ProtectJobStep::Settings:
            MessageBox(LicenceSettingFaultMessage(result.m_settingFault).c_str(), nullptr, MB_OK);
            return;
        case ProtectJobStep::BeforeProtection:
            MessageBox(result.m_message.c_str(), nullptr, MB_OK);
            return;
        case ProtectJobStep::Done:
            break;
    }
    ShowMessage(result.m_status == S_OK ? kSucceeded : kFailed);
    // The box says only that it worked; the program's log (standard error,
    // where the routine reports a failure) says where the copy went.
    if (result.m_status == S_OK) {
        std::fprintf(stderr, "%s%s\n", Utf8ToAnsi(kWrittenTo).c_str(),
                     EscapeForLog(result.m_outputPath).c_str());
        std::fflush(stderr);
    }
}

void CSingleFileDialog::ShowMessage(const char* utf8Text) {
    MessageBox(Utf8ToAnsi(utf8Text).c_str(), nullptr, MB_OK);
}
