#pragma once
// Folders opened once and then used only through their descriptors, so that
// a name swapped for a symbolic link after the check can never redirect a
// write: the no-follow walk below a root, a folder opened from a path, and
// the "/proc/self/fd/N/name" form that hands an opened folder on to code
// that takes a path.

#include <string>

class CFileIo;

// Whether relativePath is one or more plain names separated by '/' (none of
// them empty, "." or "..").
bool IsPlainRelativePath(const std::string& relativePath);

// Opens root, then each '/'-separated folder of relativeDir below it in
// turn without following a symbolic link (creating each missing one first
// when create), and returns the descriptor of the last; -1 with the reason
// (naming the folder) in *pReason and errno kept on failure. A component
// that is a symbolic link or not a folder is refused.
int OpenFolderBelow(const std::string& root, const std::string& relativeDir, bool create,
                    std::string* pReason);

// How OpenFolderAt treats a symbolic link at the folder's own name.
enum class EFolderLink {
    Refuse,  // O_NOFOLLOW: the folder's own name must not be a link
    Follow,  // a link the user named is followed once, at the open
};

// Opens the folder at path (empty: the current folder) for use through its
// descriptor; -1 with errno on failure. "/proc/self/fd/N" reopens the
// folder that descriptor N of this process holds, whatever its name now.
// The open goes through io (CFileIo::Current() when null).
int OpenFolderAt(const std::string& path, EFolderLink link = EFolderLink::Refuse,
                 CFileIo* io = nullptr);

// "/proc/self/fd/N/name": a path that reaches name in the folder that
// folderFd holds, however that folder is named meanwhile. The kit's writer
// opens the folder of such a path through the descriptor.
std::string PathThroughFolder(int folderFd, const std::string& name);

// The path as messages show it: a path made by PathThroughFolder becomes
// the folder's real path joined with the rest; any other path is returned
// as it is.
std::string ShownPath(const std::string& path);
