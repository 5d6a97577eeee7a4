/*
 * Opens folders and hands them on as descriptors, and converts between such descriptors and the
 * "/proc/self/fd/N" paths that stand for them. OpenFolderBelow walks down from a root one
 * component at a time, each opened relative to the descriptor of the one before, so renaming a
 * folder already passed does not divert the walk. PathThroughFolder builds the descriptor form;
 * OpenFolderAt and ShownPath recognise it through FdOfPath. The descriptors returned by the two
 * open functions belong to the caller.
 */
#include "platform/fs/FolderWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/fs/Fd.h"
#include "platform/fs/FileIo.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/LinkTarget.h"
#include "platform/text/Translate.h"

namespace {

constexpr std::string_view kFdFolder = "/proc/self/fd/";

// The literals are UTF-8 while paths are in the process's code page; converting them lets both
// stand in one message.
std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

// The descriptor number of a path "/proc/self/fd/N", N without its rest;
// -1 when path is not of that form. *pRest gets what follows N (empty or
// starting with '/').
int FdOfPath(const std::string& path, std::string* pRest) {
    if (!path.starts_with(kFdFolder)) {
        return -1;
    }
    // For "/proc/self/fd/12/a.txt" the scan starts at 14 and stops at 16, which leaves "/a.txt" as
    // the rest.
    std::size_t end = kFdFolder.size();
    while (end < path.size() && path[end] >= '0' && path[end] <= '9') {
        ++end;
    }
    // Nine digits at most keep the number within an int for atoi; no digits at all, or a tail as
    // in "12x", is refused too.
    if (end == kFdFolder.size() || end - kFdFolder.size() > 9 ||
        (end < path.size() && path[end] != '/')) {
        return -1;
    }
    *pRest = path.substr(end);
    return std::atoi(path.c_str() + kFdFolder.size());
}

}  // namespace

bool IsPlainRelativePath(const std::string& relativePath) {
    if (relativePath.empty()) {
        return false;
    }
    // An absolute path fails here as well: "/a" has an empty first component, just as "a/" has an
    // empty last one.
    for (const std::string& part : PathComponents(relativePath)) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

int OpenFolderBelow(const std::string& root, const std::string& relativeDir, bool create,
                    std::string* pReason) {
    // errno tells the caller why, so it is kept past the texts made here.
    auto refuse = [pReason](int error, std::string reason) {
        *pReason = std::move(reason);
        errno = error;
        return -1;
    };
    CFileIo& io = CFileIo::Current();
    // No O_NOFOLLOW here: the root may itself be a symbolic link, and the refusal of links starts
    // with the components below it.
    CFd folder(io.Open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (!folder.IsOpen()) {
        const int error = errno;
        return refuse(error, Text("无法打开目录 ") + root + ": " + SystemErrorText(error));
    }
    // Has to come before the loop, where the single empty component of "" would be refused as
    // invalid.
    if (relativeDir.empty()) {
        return folder.Release();
    }
    std::string reached = root;
    for (const std::string& part : PathComponents(relativeDir)) {
        // Checked as the walk goes, so with create "a/../b" leaves "a" made before it fails at
        // "..".
        if (part.empty() || part == "." || part == "..") {
            return refuse(EINVAL, Text("无效的相对路径：") + relativeDir);
        }
        reached = JoinPath(reached, part);
        // EEXIST is no failure, as the folder may have been there or just been made by another
        // process; the open below decides whether it really is a folder.
        if (create && io.MakeFolderAt(folder.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            return refuse(error, Text("无法创建目录 ") + reached + ": " + SystemErrorText(error));
        }
        const int next = io.OpenAt(folder.Get(), part.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (next < 0) {
            const int error = errno;
            // With O_NOFOLLOW and O_DIRECTORY together a symbolic link may be reported as either
            // ELOOP or ENOTDIR, so both get the same text.
            return refuse(error,
                          (error == ELOOP || error == ENOTDIR)
                              ? Text("不是目录（或是符号链接）：") + reached
                              : Text("无法打开目录 ") + reached + ": " + SystemErrorText(error));
        }
        // Closes the parent, which was needed until the open above, so depth does not add open
        // descriptors.
        folder.Reset(next);
    }
    return folder.Release();
}

int OpenFolderAt(const std::string& path, EFolderLink link, CFileIo* io) {
    std::string rest;
    const int held = FdOfPath(path, &rest);
    // The descriptor's entry is a link by nature; following it reaches the
    // very folder the descriptor holds.
    const bool follow = link == EFolderLink::Follow || (held >= 0 && rest.empty());
    // O_NOFOLLOW concerns the last component alone, so in "/proc/self/fd/5/sub" the link 5 is
    // still followed and "sub" may not be one. An empty path becomes "." because open fails on "".
    return (io != nullptr ? *io : CFileIo::Current())
        .Open(path.empty() ? "." : path.c_str(),
              O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0);
}

std::string PathThroughFolder(int folderFd, const std::string& name) {
    // The result is good only in this process and while folderFd stays open; once the number is
    // reused it leads elsewhere.
    return JoinPath(std::string(kFdFolder) + std::to_string(folderFd), name);
}

std::string ShownPath(const std::string& path) {
    std::string rest;
    const int held = FdOfPath(path, &rest);
    if (held < 0) {
        return path;
    }
    const std::string folder = ReadLinkTarget(path.substr(0, path.size() - rest.size()));
    // A descriptor that holds no folder or file can have a target such as "pipe:[123]", which is
    // no path to show.
    if (folder.empty() || folder.front() != '/') {
        return path;
    }
    // The rest starts with '/', dropped here because JoinPath adds its own: "/data/in" and
    // "/a.txt" give "/data/in/a.txt".
    return rest.empty() ? folder : JoinPath(folder, rest.substr(1));
}
