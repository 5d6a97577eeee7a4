#pragma once
// Small path helpers shared by the dialogs and the jobs: where the running
// executable lives, splitting a path into folder, base name and extension,
// splitting and joining native paths at '/', normalising a folder, and
// integer text.
//
// Paths are narrow text in a code page (by default the process's ANSI code
// page) and are scanned by whole characters, so the second byte of a
// double-byte character is never taken for a separator or a dot. Splitting
// accepts both '\' and '/' as separators; composing uses the native one, '/'.
// Every helper returns new text and leaves its argument alone; all are safe
// to call from any thread.

#include <string>
#include <vector>

#include "platform/text/CodePage.h"

// The native path separator, with which folders are composed.
constexpr char NATIVE_PATH_SEPARATOR = '/';

// The full path of the running executable, read from /proc/self/exe whatever
// its length; empty when it cannot be read.
std::string GetExeFilePath();

// The folder of the running executable ending in its separator:
// GetPathDir(GetExeFilePath()). Worked out on the first call and kept for the
// life of the process; worked out again only while the kept text is empty.
std::string GetExeDir();

// The drive and directory parts of path joined, so ending in the separator
// that closes the directory part; empty when the path has neither. The drive
// is the first two characters when the second is ':'.
std::string GetPathDir(const std::string& path, UINT codePage = CP_ACP);

// The file name of the last component without its extension.
std::string GetPathBaseName(const std::string& path, UINT codePage = CP_ACP);

// The extension of the last component from its last dot on, the dot
// included; empty when the last component has no dot.
std::string GetPathExtension(const std::string& path, UINT codePage = CP_ACP);

// folder with every trailing native separator removed and exactly one
// appended, scanning by whole characters so that a double-byte character
// whose second byte has the separator's code is kept. The root, "/" or "///",
// stays "/"; empty text gives "/".
std::string NormalizeFolder(const std::string& folder, UINT codePage = CP_ACP);

// A native path cut at its last '/': the folder before it and the name after
// it. A path without '/' is a name alone (empty folder); one whose only '/'
// leads it lies in "/". '/' is never the second byte of a double-byte
// character, so the native helpers below need no code page.
struct CFolderAndName {
    std::string folder;
    std::string name;
};
CFolderAndName SplitFolderAndName(const std::string& path);

// name below folder: name alone when folder is empty, one '/' between them
// otherwise (none added when folder already ends in one).
std::string JoinPath(const std::string& folder, const std::string& name);

// The components of a native relative path between its '/'s, empty ones
// included ("a//b" gives "a", "", "b"; "" gives one empty component).
std::vector<std::string> PathComponents(const std::string& path);

// The signed decimal text of value, as "%d" formats it.
std::string FormatDecimal(int value);
