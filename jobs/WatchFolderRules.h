#pragma once
// The rules of the watch-folder mode that need no running mode: which files
// are media files, a file's content identifier, the numbered name a file
// gets when its name is taken in the done folder, how a name is written in a
// log line, and the start checks of the three folders. Texts are narrow, in
// the code page (by default the process's ANSI code page), and are scanned
// by whole characters, so a trail byte of a double-byte character is never
// taken for a dot, an underscore or a control character.

#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"  // EscapeForLog, for the names in log lines

// TRUE for a name ending in ".wmv", ".asf" or ".wma", in any letter case.
bool IsMediaFileName(std::string_view fileName, UINT codePage = CP_ACP);

// The content identifier of a file: its name without the extension (from the
// last dot on); when that ends in "_" followed by one or more digits, the
// digits after the last underscore ("clip_123.wmv" -> "123"), otherwise the
// whole name without extension ("clip_.wmv" -> "clip_").
std::string ContentIdFromFileName(std::string_view fileName, UINT codePage = CP_ACP);

// The name with " (n)" before its extension: ("clip.wmv", 2) -> "clip (2).wmv",
// ("clip", 1) -> "clip (1)".
std::string NumberedFileName(std::string_view fileName, int number, UINT codePage = CP_ACP);

// The three folders of a mode, as canonical paths.
struct CCheckedFolders {
    std::string source;
    std::string output;
    std::string done;
};

// The start checks, in this order: all three folders given; the source folder
// exists and is a folder; no one of them is another or lies inside another
// (compared as canonical paths); the output and done folders exist or are
// created now; the source folder can be moved out of and the other two
// written. S_OK with the canonical paths in *pFolders, or a failure with a
// message for the user (ANSI) in *pMessage.
[[nodiscard]] HRESULT CheckWatchFolders(const std::string& source, const std::string& output,
                                        const std::string& done, CCheckedFolders* pFolders,
                                        std::string* pMessage);
