/*
 * Cuts and joins path text without asking the file system, except for the executable's own path,
 * which is read through a link and its folder cached under a mutex. The functions that take a code
 * page scan forward by whole characters, three of them through the offsets of SplitPath. The
 * native ones look for the '/' byte directly.
 */
#include "platform/fs/PathHelpers.h"

#include "platform/text/LinkTarget.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// Byte offsets of the parts of a path: drive [0, dirStart), directory
// [dirStart, nameStart), base name [nameStart, extStart), extension
// [extStart, size).
struct CPathParts {
    std::size_t dirStart = 0;
    std::size_t nameStart = 0;
    std::size_t extStart = 0;
};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

CPathParts SplitPath(const std::string& path, UINT codePage) {
    // Resolved once, so that the whole scan keeps to one code page even if SetAnsiCodePage is
    // called meanwhile.
    if (codePage == CP_ACP) {
        codePage = GetACP();
    }
    CPathParts parts;
    std::size_t size = path.size();
    if (size > 0) {
        std::size_t first = CharLengthAt(codePage, path, 0);
        // first is the byte length of the first character, so a double-byte one before the ':'
        // puts dirStart at 3 instead of 2.
        if (first < size && path[first] == ':') {
            parts.dirStart = first + 1;
        }
    }
    parts.nameStart = parts.dirStart;
    std::size_t lastDot = std::string::npos;
    // In "C:\a.b\c.tar.gz" the last separator is at 6, so nameStart is 7, and the last dot after
    // it at 12: directory "\a.b\", base name "c.tar", extension ".gz".
    for (std::size_t pos = parts.dirStart; pos < size;) {
        std::size_t length = CharLengthAt(codePage, path, pos);
        // The length test matters: in GBK the code of '\' can be the second byte of a character.
        if (length == 1 && IsSeparator(path[pos])) {
            parts.nameStart = pos + 1;
            // A dot in a folder's name must not start the extension; this also keeps extStart from
            // falling before nameStart.
            lastDot = std::string::npos;
        } else if (length == 1 && path[pos] == '.') {
            lastDot = pos;
        }
        pos += length;
    }
    // Without a dot the extension is empty. A name such as ".profile" is all extension, with an
    // empty base name.
    parts.extStart = lastDot == std::string::npos ? size : lastDot;
    return parts;
}

std::mutex g_exeDirMutex;
std::string g_exeDir;

}  // namespace

std::string GetExeFilePath() {
    return ReadLinkTarget("/proc/self/exe");
}

std::string GetExeDir() {
    // Held over the test, the filling and the copy returned, so no thread reads the text while
    // another assigns it.
    std::lock_guard<std::mutex> lock(g_exeDirMutex);
    if (g_exeDir.empty()) {
        g_exeDir = GetPathDir(GetExeFilePath());
    }
    return g_exeDir;
}

std::string GetPathDir(const std::string& path, UINT codePage) {
    return path.substr(0, SplitPath(path, codePage).nameStart);
}

std::string GetPathBaseName(const std::string& path, UINT codePage) {
    CPathParts parts = SplitPath(path, codePage);
    return path.substr(parts.nameStart, parts.extStart - parts.nameStart);
}

std::string GetPathExtension(const std::string& path, UINT codePage) {
    return path.substr(SplitPath(path, codePage).extStart);
}

std::string NormalizeFolder(const std::string& folder, UINT codePage) {
    if (codePage == CP_ACP) {
        codePage = GetACP();
    }
    // The end of the last character that is not a separator; a backwards
    // scan could mistake a trail byte for one.
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < folder.size();) {
        std::size_t length = CharLengthAt(codePage, folder, pos);
        // Only '/' counts here, so a trailing '\' stays part of the folder: "a//" leaves keep at 1
        // and gives "a/".
        if (length != 1 || folder[pos] != NATIVE_PATH_SEPARATOR) {
            keep = pos + length;
        }
        pos += length;
    }
    return folder.substr(0, keep) + NATIVE_PATH_SEPARATOR;
}

CFolderAndName SplitFolderAndName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {std::string(), path};
    }
    // "/a" must give "/", as an empty folder means a path without any; "a/b/" gives "a/b" and an
    // empty name.
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // Adding a separator to an empty folder would turn a relative name into one below the root.
    if (folder.empty()) {
        return name;
    }
    return folder.back() == NATIVE_PATH_SEPARATOR ? folder + name
                                                  : folder + NATIVE_PATH_SEPARATOR + name;
}

std::vector<std::string> PathComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find(NATIVE_PATH_SEPARATOR, start);
        if (slash == std::string::npos) {
            // The text after the last '/' is a component even when empty, so "a/" gives "a" and
            // "".
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

std::string FormatDecimal(int value) {
    // The longest 32-bit value, "-2147483648", takes 11 characters and a NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}
