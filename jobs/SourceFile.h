#pragma once
// One source file of the watch-folder mode, opened below the source folder
// without following any symbolic link on the way, and moved from there into
// the done folder once its protected copy is in place.
//
// The protection reads the opened file through /proc/self/fd, so the file
// protected is the file that was checked, whatever happens to its name
// meanwhile. The move renames it within the file system (never over a file
// already in the done folder: a taken name gets " (1)", " (2)"... before the
// extension) and, across file systems, copies it to a temporary file in the
// done folder, flushes it, links it under its name and only then removes the
// source. Every call goes through the file-system kit's seam (CFileIo).

#include <sys/stat.h>

#include <string>

#include "jobs/WatchFileTable.h"
#include "jobs/WatchFolderRules.h"
#include "platform/com/HResult.h"
#include "platform/fs/Fd.h"
#include "platform/fs/FileIo.h"
#include "platform/fs/FolderWalk.h"

class CSourceFile {
public:
    CSourceFile() = default;
    CSourceFile(const CSourceFile&) = delete;
    CSourceFile& operator=(const CSourceFile&) = delete;

    // Opens relativePath (components separated by '/', none of them empty,
    // "." or "..") below sourceDir for reading. Fails, with the reason in
    // *pReason, when a component is a symbolic link, the file is not a
    // regular file or cannot be opened; *pGone tells that it no longer exists.
    [[nodiscard]] HRESULT Open(const std::string& sourceDir, const std::string& relativePath,
                               std::string* pReason, bool* pGone);

    // Opens name (one plain name) in the folder that folder holds, which
    // the file keeps; path is the file's path where the protection cannot
    // read it through its descriptor. Fails as Open does, with the words
    // of the reason in *pWords (may be null) when they are this layer's.
    [[nodiscard]] HRESULT OpenIn(CFd folder, const std::string& name, const std::string& path,
                                 std::string* pReason, bool* pGone, CWatchWords* pWords = nullptr);

    // The path through which the opened file is read.
    const std::string& InputPath() const { return m_inputPath; }

    // The signature of the opened file when it was opened.
    const CFileSignature& Signature() const { return m_signature; }

    // TRUE when the name still names the opened file and it is unchanged.
    bool IsUnchanged() const;

    // TRUE when the name still names something in the file's folder.
    bool IsPresent() const;

    // Moves the file to name in relativeFolder below doneDir (creating its
    // folders), under a numbered name when the name is taken; the path it
    // got in *pDonePath. Fails, leaving the source where it is, with the
    // reason in *pReason.
    [[nodiscard]] HRESULT MoveTo(const std::string& doneDir, const std::string& relativeFolder,
                                 const std::string& name, std::string* pDonePath,
                                 std::string* pReason);

private:
    HRESULT CopyAcross(int doneDirFd, const std::string& doneFolder, std::string* pDonePath,
                       std::string* pReason);

    CFd m_parentFd;      // the folder that holds the file
    CFd m_fd;            // the file itself
    std::string m_name;  // its name in that folder
    std::string m_inputPath;
    CFileSignature m_signature;
};

// The signature of a stat result.
CFileSignature SignatureOf(const struct stat& st);
