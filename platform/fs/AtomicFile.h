#pragma once
// CAtomicFile: the one way a file is written in place of another, or under
// a name that must still be free. The new contents go to a temporary file in
// the target's folder, are flushed to disk and only then given the name, so
// the name holds either what it held before or the complete new file; after
// any failure the target is as it was and nothing of the writer's stays
// behind.
//
// The temporary file has no name at all where the file system allows it
// (O_TMPFILE): a crash then leaves nothing. Elsewhere it is the hidden
// ".NAME.XXXXXX.part" beside the target, held under an exclusive flock while
// it is written, so SweepStaleTemporaries can tell one that a crash left
// behind from one that a living writer (of this or another process) still
// writes. Every call is made relative to the folder's open descriptor
// (openat, linkat, renameat), so a folder swapped for a symbolic link on the
// way cannot redirect the write, and through a CFileIo, so a fault test can
// make any step fail.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/Fd.h"
#include "platform/fs/FileIo.h"
#include "platform/fs/FolderWalk.h"

// How Commit gives the file its name.
enum class EFilePlacement {
    Replace,  // over whatever file the name holds, in one rename
    NewName,  // only while the name is free; EEXIST (the file still waiting) otherwise
};

// The step at which a writer failed.
enum class EFileStep {
    None,        // no failure
    OpenFolder,  // the target's folder could not be opened
    Create,      // no temporary file could be made
    Write,       // a write failed
    Sync,        // the file could not be flushed to disk
    Close,       // the file could not be closed
    Check,       // the caller's check before placing refused
    Place,       // the file could not be given its name
};

// A failed step and its errno; Ok when none failed.
struct CFileFault {
    EFileStep step = EFileStep::None;
    int error = 0;

    [[nodiscard]] bool Ok() const { return step == EFileStep::None; }
};

class CAtomicFile {
public:
    // A writer of name in the folder that folderFd holds; folderFd is not
    // owned and must stay open while the writer lives.
    CAtomicFile(int folderFd, std::string name, CFileIo& io = CFileIo::Current());
    // A writer of the file at path (the folder part opened once by
    // OpenFolderAt with link, then used only through its descriptor).
    explicit CAtomicFile(const std::string& path, EFolderLink link = EFolderLink::Refuse,
                         CFileIo& io = CFileIo::Current());
    // Discards a file not committed.
    ~CAtomicFile();

    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Makes the temporary file, created with mode (less the umask).
    [[nodiscard]] CFileFault Create(mode_t mode);

    // The temporary file, to write (or fchmod) directly; -1 before Create.
    [[nodiscard]] int Fd() const { return m_fd.Get(); }
    // The target's folder; -1 when it could not be opened.
    [[nodiscard]] int FolderFd() const { return m_folderFd; }
    // The name the file gets in that folder.
    [[nodiscard]] const std::string& Name() const { return m_name; }
    // Gives the file another name to get: after a NewName Commit failed
    // with EEXIST, say.
    void SetName(std::string name) { m_name = std::move(name); }

    // Writes all of data at the file's end, retrying short writes.
    [[nodiscard]] CFileFault Write(const void* data, std::size_t size);

    // Flushes the file, asks check (when given) whether it may still be
    // placed, gives it its name as placement says and flushes the folder.
    // After a failure the name holds what it held before and the file is
    // discarded, except for NewName's EEXIST, after which it waits for
    // another name. A folder that cannot be flushed (some network file
    // systems) is no failure: the file is in place.
    [[nodiscard]] CFileFault Commit(EFilePlacement placement,
                                    const std::function<bool()>& check = {});

private:
    CFileFault Link(const std::string& name);
    void Discard();

    CFileIo& m_io;
    CFd m_ownedFolder;  // the folder opened from a path
    int m_folderFd = -1;
    int m_folderError = 0;  // why the folder could not be opened
    std::string m_name;
    CFd m_fd;
    bool m_unnamed = false;
    bool m_synced = false;
    std::string m_temporary;  // the temporary name that the file holds, if any
};

// Whether entry is a temporary name of this kit's writers,
// ".NAME.XXXXXX.part"; of a writer of name only, when name is not empty.
[[nodiscard]] bool IsTemporaryName(const std::string& entry, const std::string& name = {});

// Removes from the folder that folderFd holds every temporary file that no
// writer holds any more (a crash left it): each IsTemporaryName(entry, name)
// whose lock can be taken at once. Never touches one that a writer of any
// process still holds, nor anything but regular files. The names removed,
// in no particular order.
[[nodiscard]] std::vector<std::string> SweepStaleTemporaries(int folderFd,
                                                             const std::string& name = {},
                                                             CFileIo& io = CFileIo::Current());

// SweepStaleTemporaries in the folder that folderFd holds and in every
// folder below it, maxDepth levels deep, never following a symbolic link.
// The paths removed, each as shownFolder joined with the path below it.
[[nodiscard]] std::vector<std::string> SweepStaleTemporaryTree(int folderFd,
                                                               const std::string& shownFolder,
                                                               int maxDepth,
                                                               CFileIo& io = CFileIo::Current());
