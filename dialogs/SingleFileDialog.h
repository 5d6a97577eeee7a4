#pragma once
// The single-file encryption dialog: the publisher names a media file, a
// video ID, an output folder and a file-name suffix, and "开始加密" writes
// the protected copy synchronously, reporting the outcome in a message box.
// The dialog stays open for the next file and writes no settings.

#include <string>

#include "platform/ui/Dialog.h"
#include "res/resource.h"

class CSingleFileDialog : public CDialog {
    DECLARE_DYNAMIC(CSingleFileDialog)

public:
    // The dialog on template 129, owned by pParent (nullptr: the window the
    // user works in).
    explicit CSingleFileDialog(CWnd* pParent = nullptr);
    ~CSingleFileDialog() override;

    // Puts the opening values into the suffix ("_drm") and video ID ("1")
    // edits; TRUE, so the start button takes the focus.
    BOOL OnInitDialog() override;

protected:
    // The Open dialog for one WMV file; on OK the input edit receives the
    // file's path and the output-folder edit the file's folder.
    void OnBnClickedBrowseFile();
    // The folder browser; a chosen folder with a file-system path goes into
    // the output-folder edit, anything else changes nothing.
    void OnBnClickedBrowseDir();
    // Starts a job with the edits' current contents: checks the input and
    // the folder, composes the output path and the licence-acquisition URL
    // from the current settings, protects the file and reports the outcome.
    // Refused before anything is written: a suffix that would take the copy
    // out of the folder or leave it no name of its own, an output path that
    // names the input file itself, and stored licence settings that break
    // the settings dialog's rules.
    void OnBnClickedOk();

    // The input file path as read at the last start.
    std::string m_strInputFile;
    // The output folder as read at the last start, ending in one separator.
    std::string m_strOutputDir;

    DECLARE_MESSAGE_MAP()

private:
    // A message box owned by the dialog, captioned with the application's
    // name, with an OK button and no icon. utf8Text is one of the program's
    // literal texts.
    void ShowMessage(const char* utf8Text);
};
