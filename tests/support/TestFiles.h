#pragma once
// Files as the tests handle them: whole-file reads and writes, whether a
// path names anything, the names in a folder, and folders of a test's own
// that are removed with everything in them.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// The bytes of a file; empty when it cannot be read.
[[nodiscard]] std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Writes a file whole, replacing it.
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// The whole content of a file as text (large reads: the media files are tens
// of megabytes, and tests compare them often); empty when it cannot be read.
[[nodiscard]] std::string ReadFileText(const std::string& path);
// Writes a file whole, replacing it.
void WriteFileText(const std::string& path, const std::string& text);
// Whether anything (a link too, followed or not) has this name.
[[nodiscard]] bool PathExists(const std::string& path);
// The names in a folder, "." and ".." left out; empty when it cannot be read.
[[nodiscard]] std::set<std::string> ListFolder(const std::string& folder);
// The paths, relative to folder, of the regular files below it (links are
// neither followed nor listed).
[[nodiscard]] std::set<std::string> FilesBelow(const std::string& folder);

// The value of "key=" (or "; key=", as keygen prints a public key) on a line
// of text, such as a keygen command's output; empty when no line has it.
[[nodiscard]] std::string KeyLine(const std::string& text, const std::string& key);

// A new folder of the test's own, removed with everything in it when the
// object goes; permissions a test took away inside it are given back first.
class CTempFolder {
public:
    // A folder named prefix + six random characters in the system's temporary
    // folder, or in base; Root() is empty when it could not be made.
    explicit CTempFolder(const std::string& prefix = "pravoly-test-", const std::string& base = {});
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    [[nodiscard]] const std::string& Root() const { return m_root; }
    // Root() + "/" + relativePath.
    [[nodiscard]] std::string operator/(const std::string& relativePath) const;
    // The path of a file below the root, with the folders on the way made.
    [[nodiscard]] std::string File(const std::string& relativePath) const;
    // The path of a folder below the root, made with those on the way.
    [[nodiscard]] std::string Folder(const std::string& relativePath) const;
    // Writes a file below the root (creating its folders).
    void Write(const std::string& relativePath, const std::string& content) const;
    // A file's content below the root; empty when it cannot be read.
    [[nodiscard]] std::string Read(const std::string& relativePath) const;
    // Whether anything has this name below the root (links not followed).
    [[nodiscard]] bool Exists(const std::string& relativePath) const;
    // Every entry below relativeDir that is not a folder (links included, not
    // followed), as paths relative to it.
    [[nodiscard]] std::set<std::string> Files(const std::string& relativeDir) const;

private:
    std::string m_root;
};

// One folder for the whole test program, made on first use and removed when
// the program ends; the place for files made once and shared by tests.
[[nodiscard]] const std::string& ProcessTempFolder();

// The rows of the tables of a Markdown document (such as docs/*.md) whose
// first cell is firstCell, each as its cells with the blanks around them
// taken off; tests read the numbers a document states and compare them
// with the code's, so the document cannot drift from it.
[[nodiscard]] std::vector<std::vector<std::string>> DocumentTableRows(const std::string& text,
                                                                      const std::string& firstCell);
// The text of a cell's first code span (between the first two backticks),
// or the whole cell when it holds none.
[[nodiscard]] std::string CodeSpan(const std::string& cell);
