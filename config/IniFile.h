#pragma once
// The settings file store: conf.ini held as a list of lines, kept exactly as
// read, looked up by scanning and changed by replacing or inserting single
// lines. Every lookup rereads the file; nothing parsed is cached.
//
// File format: narrow text in the code page; CR LF or a lone LF ends a line
// (a lone CR is part of the line); every line written ends with CR LF. A line
// whose first non-blank character is '[' is a section header naming the
// trimmed text before its first ']'; any other line below a header is an
// entry "key=value", both trimmed. "[", "]" and "=" are found by whole
// characters; names and keys compare ignoring the case of ASCII letters
// only. The first section of a name and the first key in it win. A UTF-8
// byte-order mark at the start (as desktop editors save it) is no part of
// the first line; a save writes it back.
//
// Only a regular file of at most INI_FILE_SIZE_MAX bytes is read: a folder,
// a FIFO, a device or a socket at the path is never opened for reading (so
// /dev/zero cannot fill the memory nor a FIFO block the reader), and a
// longer file is refused unread. Either counts as a file that cannot be
// opened: no lines, lookups give their defaults, and nothing is reported,
// since every lookup rereads the file; Read says why.
//
// Saving never cuts the file open: the lines go to a temporary file in the
// same folder (the file-system kit's CAtomicFile), which is flushed to disk
// and then renamed over conf.ini (over the final target when conf.ini is a
// symbolic link). An existing file keeps its mode; a new one is created
// 0600, since it holds secrets. Every file-system call goes through a
// CFileIo, which tests replace (SetIo) to make any step fail.
//
// Every public operation is serialised by an internal lock, so the store may
// be used from several threads.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/FileIo.h"
#include "platform/text/CodePage.h"
#include "platform/text/Status.h"
#include "platform/text/WinTypes.h"

// The most bytes a settings file may hold.
inline constexpr std::size_t INI_FILE_SIZE_MAX = std::size_t{1} << 20;

// Why the store read no lines, or why a value it read is unusable.
enum class IniFault {
    Ok,           // read; a value is valid text
    NoPath,       // no path is set
    Missing,      // nothing is at the path, or a folder on the way is missing (ENOENT, ENOTDIR)
    CannotOpen,   // the file is there but cannot be opened (EACCES, say)
    Folder,       // a folder is at the path
    Fifo,         // a FIFO (named pipe) is at the path
    Device,       // a character or block device is at the path
    Socket,       // a socket is at the path
    TooLarge,     // the file holds more than INI_FILE_SIZE_MAX bytes
    ReadFailed,   // a read failed part way
    InvalidText,  // the value of a key is not valid text in the code page
};

// The outcome of reading the settings file or one of its values. The detail
// names the file (control characters written out; the seed file while it
// stands in) and what is wrong: "the settings file '/tmp/p' is a FIFO (named
// pipe), not a regular file"; for InvalidText also the key, its section and
// the code page.
using CIniStatus = TStatus<IniFault>;

// The status for the settings file at path that cannot be opened for error
// (an errno): Missing for ENOENT and ENOTDIR, CannotOpen for any other.
[[nodiscard]] CIniStatus SettingsFileOpenFault(const std::string& path, int error);

// Whether a settings file is at the path but cannot be used: not a regular
// file, too large, or not to be opened (a missing file or path is not one,
// and a failing read is reported as it happens).
[[nodiscard]] bool SettingsFileRefused(const CIniStatus& status);

class CIniFile {
public:
    // An empty store without a path. codePage is the code page in which "[",
    // "]" and "=" are searched for; CP_ACP follows the process's.
    explicit CIniFile(UINT codePage = CP_ACP);
    // Empties the list; does not save.
    virtual ~CIniFile();

    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Sets the file's full path (nullptr counts as empty); touches no file.
    // Drops a seed file set with SetUserFileName.
    void SetFileName(const char* path);

    // Points the store at a file in the user's configuration folder: path is
    // read and written as SetFileName's is, but while it does not exist Load
    // reads seedPath (nullptr or empty: none) instead, so the seed's values
    // are the starting ones and the first Save writes them, with the change,
    // to path. Save creates path's missing folders, private to the user
    // (0700). The seed file is never written. Touches no file.
    void SetUserFileName(const char* path, const char* seedPath);

    // Reads the file into the list of lines. FALSE, with the list unchanged,
    // when the file cannot be opened or a read fails (a failing read is also
    // reported through ReportFileError).
    BOOL Load();

    // Load, saying why it read no lines. Reads as Load does and reports a
    // failing read the same way.
    [[nodiscard]] CIniStatus Read();

    // Writes the list of lines to the file. FALSE, with the file unchanged,
    // when it cannot be written: silently when it cannot be created or is
    // read-only, through ReportFileError when a write fails part way.
    BOOL Save();

    // Reloads the file and returns the trimmed value of key in section, or a
    // copy of def (nullptr gives empty text) when the file, the section or
    // the key is missing.
    std::string GetString(const char* section, const char* key, const char* def);

    // GetString for a value that is used as text: value is the value (def
    // when the key or the section is missing), and the status is a fault
    // when the file cannot be read (value is then def) or the value is not
    // valid text in the code page, naming the key.
    [[nodiscard]] CIniStatus GetText(const char* section, const char* key, const char* def,
                                     std::string& value);

    // Sets key in section to value in the list only: replaces the key's line,
    // or inserts "key=value" at the end of the section, or appends the
    // section. Neither loads nor saves.
    void SetString(const char* section, const char* key, const char* value);

    // The value of key as a decimal integer (leading blanks, optional sign,
    // digits up to the first other character, clamped to the int range; no
    // digits gives 0), or def when the key is missing.
    int GetInt(const char* section, const char* key, int def);

    // SetString with the value's decimal text, then Save (result ignored).
    void SetInt(const char* section, const char* key, int value);

    // The code page in which delimiters are searched for.
    void SetCodePage(UINT codePage);

    // Replaces the file system calls (nullptr: the process's, CFileIo::Current).
    void SetIo(CFileIo* io);

private:
    // The index of the first header naming section in m_lines.
    bool FindSection(const char* section, std::size_t& header) const;
    // GetString on the lines as they are, without reloading.
    std::string Lookup(const char* section, const char* key, const char* def) const;
    // Writes m_lines to a temporary file beside target and renames it over
    // target, giving it old's owner and mode (old is nullptr for a new file).
    BOOL ReplaceFile(const std::string& target, const struct stat* old);

    // Creates the missing folders above m_strPath, each 0700.
    BOOL MakeParentFolders();

    // Opens path for reading when it is a regular file and reads it whole
    // into content, at most INI_FILE_SIZE_MAX bytes.
    [[nodiscard]] CIniStatus ReadWhole(const std::string& path, std::string& content);
    // Read; *pReadPath, when given, is set to the file read (the seed file
    // while it stands in), whether or not it could be read.
    [[nodiscard]] CIniStatus ReadLines(std::string* pReadPath);

    std::string m_strPath;             // the file's full path; empty until SetFileName
    std::string m_strSeedPath;         // read while m_strPath does not exist; empty: none
    bool m_bUserFile = false;          // Save creates the folders above m_strPath
    int m_file = -1;                   // descriptor, open only for the span of one Load or Save
    BOOL m_bOpened = FALSE;            // whether the last attempt to open the file succeeded
    std::vector<std::string> m_lines;  // the lines in file order, without line ends
    bool m_bByteOrderMark = false;     // the file read began with a UTF-8 byte-order mark

    UINT m_codePage;
    // The calls made: m_io, or the process's when it is null.
    CFileIo& Io() const;
    CFileIo* m_io = nullptr;
    mutable std::recursive_mutex m_mutex;
};

// The one store of the program; its path is set when the main dialog opens.
extern CIniFile g_iniFile;
