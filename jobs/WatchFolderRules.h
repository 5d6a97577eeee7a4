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
#include <vector>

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

// The reasons the mode words itself, so that a caller showing the log in
// a language of its own (the command line) can word them too; None for a
// detail that is a path or comes from elsewhere (the protection, the
// system, the claims).
enum class WatchNote {
    None,
    SymbolicLink,          // a symbolic link, not followed
    NotMediaFile,          // not a media file
    NotRegularFile,        // not a regular file
    TooDeep,               // a folder below the deepest walked; its files not protected
    CannotWatchFolder,     // {1}: why the folder's changes cannot be watched
    GoneBeforeProtection,  // the file went away before it was protected
    GoneDuringProtection,  // the source went away while it was protected
    GoneCopyKept,          // the same, its copy {1} kept
    LeaseLost,             // this instance's lease lapsed and its claims went to others
    RecoveryFailed,        // {1}: where a lapsed instance's file was to go back, {2}: why not
    ReturnFailed,          // {1}: where the source stays, {2}: why it could not go back
    TemporaryRemoved,      // {1}: a temporary file an interruption left, now removed
    OutputIsInput,         // the output would be the source itself
    MoveFailed,            // {1}: why the protected file's source could not be moved
    // Refusals to start; {1} and {2} below name folders as SRC, OUT or DONE.
    AlreadyRunning,    // the mode runs already
    NoClaimsFolder,    // {1}: why the claims folder cannot be made in the source folder
    ChooseFolder,      // {1} was not given
    NoSuchFolder,      // {1} at {2} is missing or no folder
    CannotOpenFolder,  // {1} at {2} cannot be opened: {3}
    NotAFolder,        // {1} at {2} is no folder
    CannotMakeFolder,  // {1} at {2} cannot be made: {3}
    SameFolder,        // {1} and {2} are one folder, {3}
    FolderInside,      // {1} lies inside {2}, at {3}
    NoWriteAccess,     // {1} at {2} cannot be written
    // Why a settled file could not be taken.
    CannotClaim,        // {1}: the system's reason
    CannotReserveName,  // {1}: the system's reason
    NoFreeOutputName,   // {1}: the copy's path, every numbered name of it taken
    BadRelativePath,    // the path below the source folder is not a plain one
    IsSymbolicLink,     // the file became a symbolic link
    CannotOpen,         // {1}: the system's reason
    CannotStat,         // {1}: the system's reason
};

// One of the mode's own reasons and its arguments.
struct CWatchWords {
    WatchNote note = WatchNote::None;
    std::vector<std::string> args;
};

// How many of a note's first arguments name a folder ("SRC", "OUT" or
// "DONE") rather than giving a text.
int FolderArgumentCount(WatchNote note);

// The note in the batch dialog's words (ANSI), its folder arguments as the
// dialog names the folders.
std::string WatchNoteText(WatchNote note, const std::vector<std::string>& args);

// Sets *pReason to the note's text and *pWords (when not null) to the note
// and its arguments.
void SayWords(std::string* pReason, CWatchWords* pWords, WatchNote note,
              std::vector<std::string> args);

// The format with each of {1} to {9} replaced by the argument of that
// number (a placeholder without one stays as it is).
std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args);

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
// message for the user (ANSI) in *pMessage and its words in *pWords (may
// be null).
[[nodiscard]] HRESULT CheckWatchFolders(const std::string& source, const std::string& output,
                                        const std::string& done, CCheckedFolders* pFolders,
                                        std::string* pMessage, CWatchWords* pWords = nullptr);
