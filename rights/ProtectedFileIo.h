#pragma once
// The files of the protected-file functions (ProtectedFile.h): the input
// opened and checked, the output's folder opened once and its name checked,
// and the copy written through the file-system kit's CAtomicFile, each
// failure a rights status whose detail names the file. Only ProtectedFile.cpp
// uses these.

#include <sys/stat.h>

#include <string>

#include "platform/com/HResult.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Fd.h"

namespace protected_file {

// A path as messages show it: UTF-8, in quotes, its control characters
// written out (MessageText.h).
std::string QuotedPath(const std::string& ansiPath);

// Opens the input read-only and checks that it is a regular file; messages
// name it name. Opening does not wait for a writer on a named pipe.
[[nodiscard]] HRESULT OpenInput(const std::string& path, const std::string& name, CFd& fd,
                                struct stat& info);

// Fails unless the open input still has the size and modification time it
// had when it was opened: a file written while it was read would give a copy
// of neither version.
[[nodiscard]] HRESULT CheckInputUnchanged(int inputFd, const struct stat& opened,
                                          const std::string& inputPath);

// Where the output goes: its folder, opened once and then used only through
// its descriptor, and its name there.
struct COutputTarget {
    std::string m_givenPath;  // as messages show it
    CFd m_folder;
    std::string m_name;
    bool m_keepExisting = false;  // never over a file at the name
};

// Checks outputPath and opens its folder: refuses an empty path, a path
// that ends in a folder, a missing or unwritable folder, and an output name
// that is the input file or a folder, or (keepExisting) names anything.
[[nodiscard]] HRESULT PrepareOutput(const std::string& outputPath, const struct stat& input,
                                    COutputTarget& target, bool keepExisting = false);

// The copy on its way to the output name: removed unless committed.
class CTempOutput {
public:
    explicit CTempOutput(const COutputTarget& target);

    // Makes the temporary file.
    [[nodiscard]] HRESULT Create();

    // The file to write.
    [[nodiscard]] int Fd() const { return m_file.Fd(); }

    // Flushes the file, renames it over the output name (once more refusing
    // a name that now is the input; with the target's m_keepExisting, links
    // it to the name only while that is free) and flushes the folder.
    [[nodiscard]] HRESULT Commit(const struct stat& input);

private:
    const COutputTarget& m_target;
    CAtomicFile m_file;
};

}  // namespace protected_file
