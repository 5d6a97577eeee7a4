/*
 * Turns paths and file-system errors into rights statuses for the functions that copy a protected
 * file. OpenInput records the input's stat data, and that one record then serves PrepareOutput,
 * CTempOutput::Commit and CheckInputUnchanged to recognise the input and notice a change to it.
 * PrepareOutput must succeed before a CTempOutput is made, because the temporary file is created
 * through the folder descriptor it opened. CheckOutputName runs twice, early to refuse a bad name
 * before work is spent on the copy, and again inside Commit just before the copy takes the name.
 */
#include "rights/ProtectedFileIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/FileIo.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/RightsErrors.h"

namespace protected_file {

namespace {

// A used-up disk quota counts as a full disk: for the user the remedy is the same, to free space
// or write elsewhere.
bool IsDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// The status for a failed write, flush or rename of the output.
// what is the message, with the output's name as {1} and the system's error
// text as {2}.
HRESULT OutputFailure(int error, const std::string& outputPath, const char* what) {
    const std::string detail = TrFormat(what, {QuotedPath(outputPath), SystemErrorText(error)});
    if (IsDiskFull(error)) {
        return RightsFail(RIGHTS_E_DISK_FULL, detail);
    }
    // A read-only file system is reported like missing permission, since in both cases another
    // output folder helps and a retry does not.
    if (error == EACCES || error == EPERM || error == EROFS) {
        return RightsFail(RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE, detail);
    }
    return RightsFail(RIGHTS_E_WRITE_FAILED, detail);
}

// An inode number is unique only within its device, so both must agree. Comparing these instead of
// paths also finds the input behind a hard link or another spelling of its path.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

HRESULT AlreadyExists(const std::string& givenPath) {
    return RightsFail(RIGHTS_E_OUTPUT_INVALID,
                      TrFormat("{1} already exists; it is not replaced.", {QuotedPath(givenPath)}));
}

// Refuses an output name in the target's folder that names the input file
// or a folder.
HRESULT CheckOutputName(const COutputTarget& target, const struct stat& input) {
    const std::string& givenPath = target.m_givenPath;
    struct stat existing;
    // With flags 0 the call follows a symbolic link, so a link to the input yields the input's own
    // device and inode and is caught by SameFile below.
    if (::fstatat(target.m_folder.Get(), target.m_name.c_str(), &existing, 0) != 0) {
        if (errno == ENAMETOOLONG) {
            return RightsFail(
                RIGHTS_E_OUTPUT_INVALID,
                TrFormat("File {1}: {2}.", {QuotedPath(givenPath), SystemErrorText(ENAMETOOLONG)}));
        }
        return S_OK;  // nothing there yet (or a dangling link, which the rename replaces)
    }
    // Tested before the more specific cases, so with m_keepExisting set a name that is the input
    // or a folder is also reported as already existing.
    if (target.m_keepExisting) {
        return AlreadyExists(givenPath);
    }
    if (SameFile(existing, input)) {
        return RightsFail(RIGHTS_E_OUTPUT_IS_INPUT,
                          TrFormat("{1} is the input file itself.", {QuotedPath(givenPath)}));
    }
    // A rename cannot put a regular file over a folder, so this is refused now and not after the
    // whole copy has been written.
    if (S_ISDIR(existing.st_mode)) {
        return RightsFail(RIGHTS_E_OUTPUT_INVALID,
                          TrFormat("{1} is a folder.", {QuotedPath(givenPath)}));
    }
    return S_OK;
}

}  // namespace

std::string QuotedPath(const std::string& ansiPath) {
    return "\"" + AnsiToUtf8(EscapeForLog(ansiPath)) + "\"";
}

HRESULT OpenInput(const std::string& path, const std::string& name, CFd& fd, struct stat& info) {
    if (path.empty()) {
        return RightsFail(RIGHTS_E_INPUT_MISSING, Tr("No input file was given."));
    }
    // O_NOCTTY keeps a terminal device given as input from becoming the process's controlling
    // terminal, and O_CLOEXEC keeps the descriptor out of programs started meanwhile. O_NONBLOCK
    // matters only until the file is known to be a regular one.
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) {
        // Saved at once, because building the message calls functions that may change errno, and
        // the cases below still need the value.
        const int error = errno;
        const std::string detail =
            TrFormat("File {1}: {2}.", {QuotedPath(name), SystemErrorText(error)});
        // ENOTDIR means that a part of the path before the last is not a folder, so no file can
        // exist there; it counts as missing, like ENOENT.
        if (error == ENOENT || error == ENOTDIR) {
            return RightsFail(RIGHTS_E_INPUT_MISSING, detail);
        }
        // These come from things that exist but cannot be opened as a file, such as a socket or a
        // device node without a device.
        if (error == ENXIO || error == ENODEV) {
            return RightsFail(RIGHTS_E_INPUT_NOT_FILE, detail);
        }
        return RightsFail(RIGHTS_E_INPUT_UNREADABLE, detail);
    }
    // Handed over before the checks below, so their early returns leave the descriptor with fd and
    // need no close of their own.
    fd.Reset(opened);
    // Asks the descriptor, not the path, so info describes the file really opened even if the path
    // names another one by now. CheckInputUnchanged later compares against these values.
    if (::fstat(opened, &info) != 0) {
        return RightsFail(RIGHTS_E_INPUT_UNREADABLE,
                          TrFormat("File {1}: {2}.", {QuotedPath(name), SystemErrorText(errno)}));
    }
    if (!S_ISREG(info.st_mode)) {
        return RightsFail(RIGHTS_E_INPUT_NOT_FILE,
                          S_ISDIR(info.st_mode)
                              ? TrFormat("{1} is a folder.", {QuotedPath(name)})
                              : TrFormat("{1} is not a file.", {QuotedPath(name)}));
    }
    (void)::fcntl(opened, F_SETFL, ::fcntl(opened, F_GETFL) & ~O_NONBLOCK);
    return S_OK;
}

HRESULT PrepareOutput(const std::string& outputPath, const struct stat& input,
                      COutputTarget& target, bool keepExisting) {
    target.m_keepExisting = keepExisting;
    // A path through a checked folder's descriptor (the watch mode's) is
    // shown as the folder's real path.
    target.m_givenPath = ShownPath(outputPath);
    if (outputPath.empty()) {
        return RightsFail(RIGHTS_E_OUTPUT_INVALID, Tr("No output file was given."));
    }
    CFolderAndName parts = SplitFolderAndName(outputPath);
    // A bare name such as "copy.asf" has no folder part and goes to the current folder.
    const std::string folder = parts.folder.empty() ? "." : parts.folder;
    const std::string shownFolder = ShownPath(folder);
    target.m_name = std::move(parts.name);
    // "." and ".." name folders in every folder, so neither can be the name of the new file.
    if (target.m_name.empty() || target.m_name == "." || target.m_name == "..") {
        return RightsFail(RIGHTS_E_OUTPUT_INVALID,
                          TrFormat("{1} ends in a folder, not in a file name.",
                                   {QuotedPath(target.m_givenPath)}));
    }
    struct stat folderInfo;
    // Looks at the folder before opening it, so that a folder hidden by permissions, a missing one
    // and a path that is no folder each get a message of their own.
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        const int error = errno;
        const std::string detail =
            TrFormat("Folder {1}: {2}.", {QuotedPath(shownFolder), SystemErrorText(error)});
        return RightsFail(
            error == EACCES ? RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE : RIGHTS_E_OUTPUT_FOLDER_MISSING,
            detail);
    }
    if (!S_ISDIR(folderInfo.st_mode)) {
        return RightsFail(RIGHTS_E_OUTPUT_FOLDER_MISSING,
                          TrFormat("{1} is not a folder.", {QuotedPath(shownFolder)}));
    }
    // The folder the user named (a link to a folder included) is opened
    // once; everything after goes through its descriptor, so the folder
    // cannot be swapped underneath the write.
    target.m_folder.Reset(OpenFolderAt(folder, EFolderLink::Follow));
    if (!target.m_folder.IsOpen()) {
        return RightsFail(
            RIGHTS_E_OUTPUT_FOLDER_MISSING,
            TrFormat("Folder {1}: {2}.", {QuotedPath(shownFolder), SystemErrorText(errno)}));
    }
    // Making and renaming an entry in a folder takes both write and search permission. Asking here
    // reports a folder without them before the input's header is read.
    if (::faccessat(target.m_folder.Get(), ".", W_OK | X_OK, 0) != 0) {
        return RightsFail(
            RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE,
            TrFormat("Folder {1}: {2}.", {QuotedPath(shownFolder), SystemErrorText(errno)}));
    }
    return CheckOutputName(target, input);
}

// Keeps a reference to target and uses its folder descriptor, so target must outlive this object
// and its folder must stay open.
CTempOutput::CTempOutput(const COutputTarget& target)
    : m_target(target), m_file(target.m_folder.Get(), target.m_name) {}

HRESULT CTempOutput::Create() {
    const CFileFault created = m_file.Create(0666);
    if (!created.Ok()) {
        return OutputFailure(created.error, m_target.m_givenPath,
                             N_("File {1}: no temporary file could be made: {2}."));
    }
    return S_OK;
}

HRESULT CTempOutput::Commit(const struct stat& input) {
    // A link to the input may have appeared at the output name meanwhile.
    HRESULT checked = S_OK;
    // Replace may take over a name in use, while NewName succeeds only if the name is still free
    // at that moment.
    const EFilePlacement placement =
        m_target.m_keepExisting ? EFilePlacement::NewName : EFilePlacement::Replace;
    // The callback can only answer yes or no to CAtomicFile, so the full status is kept in
    // checked, and the Check case below returns it with its error detail.
    const CFileFault fault = m_file.Commit(placement, [&] {
        checked = CheckOutputName(m_target, input);
        return SUCCEEDED(checked);
    });
    // A file may appear between the callback's check and the placing itself. The EEXIST this gives
    // is reported like a name found by the check, not as a failed write.
    if (m_target.m_keepExisting && fault.step == EFileStep::Place && fault.error == EEXIST) {
        return AlreadyExists(m_target.m_givenPath);  // the copy is discarded with m_file
    }
    switch (fault.step) {
        case EFileStep::None:
            return S_OK;
        case EFileStep::Check:
            return checked;
        case EFileStep::Sync:
            return OutputFailure(fault.error, m_target.m_givenPath,
                                 N_("File {1}: it could not be flushed to disk: {2}."));
        case EFileStep::Close:
            return OutputFailure(fault.error, m_target.m_givenPath,
                                 N_("File {1}: it could not be closed: {2}."));
        // Placing the file ends up here, as does a failing step without a case of its own, so an
        // unexpected step is never taken for success.
        default:
            return OutputFailure(fault.error, m_target.m_givenPath,
                                 N_("File {1}: it could not be put in place: {2}."));
    }
}

HRESULT CheckInputUnchanged(int inputFd, const struct stat& opened, const std::string& inputPath) {
    struct stat now;
    if (::fstat(inputFd, &now) != 0) {
        return RightsFail(
            RIGHTS_E_READ_FAILED,
            TrFormat("File {1}: {2}.", {QuotedPath(inputPath), SystemErrorText(errno)}));
    }
    // Nanoseconds count too: a rewrite of equal size that moves the time from 10.2 s to 10.7 s
    // leaves st_size and tv_sec alike and shows only in tv_nsec.
    if (now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec) {
        return RightsFail(
            RIGHTS_E_READ_FAILED,
            TrFormat("File {1}: it was changed while it was read.", {QuotedPath(inputPath)}));
    }
    return S_OK;
}

}  // namespace protected_file
