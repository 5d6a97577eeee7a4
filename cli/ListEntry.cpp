/*
 * Finds the one line of a list that a run is to work on. ResolveListIndex takes the index from the
 * command line or the environment, ReadListEntry reads the list up to that line, and ListFaultText
 * words the reason when the line gives no input. A caller must look at m_fault before it uses
 * m_path: for a blank or comment line the path still holds the line's text.
 */
#include "cli/ListEntry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/fs/FileIo.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

namespace {

constexpr char kIndexOption[] = "--index";
// The variables the job engines set, in the order they are looked at.
constexpr const char* kIndexVariables[] = {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"};
// More digits could overflow 64 bits; no list is that long.
constexpr std::size_t kIndexDigitsMax = 18;

// Lets the unique_ptr close the list on every return path; it is not called for a null pointer.
struct CFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes digits only, so a sign, a space or an empty text is refused, while leading zeros pass:
// "007" gives 7. On a false return the index may already hold the digits read so far.
bool ParseIndex(std::string_view text, std::uint64_t& index) {
    if (text.empty() || text.size() > kIndexDigitsMax) {
        return false;
    }
    index = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        index = index * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Leading spaces and tabs are skipped only for this test: "  #x" is a comment, but "  x.wmv" keeps
// its spaces in the path.
EListFault LineFault(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return EListFault::Blank;
    }
    return line[first] == '#' ? EListFault::Comment : EListFault::None;
}

}  // namespace

CListEntry ReadListEntry(const std::string& listPath, std::uint64_t index) {
    CListEntry entry;
    const std::unique_ptr<std::FILE, CFileCloser> file(std::fopen(listPath.c_str(), "rb"));
    if (!file) {
        entry.m_fault = EListFault::Unreadable;
        entry.m_errno = errno;
        return entry;
    }
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::uint64_t number = 0;
    bool found = false;
    for (;;) {
        // Cleared before each read, so that a value seen after the loop belongs to the last
        // getline call and not to something earlier.
        errno = 0;
        const ssize_t length = ::getline(&buffer, &capacity, file.get());
        if (length < 0) {
            break;
        }
        // The number of lines already passed, so it is also the 0-based index of the line just
        // read. When the list ends first, it is the total count.
        if (number == index) {
            std::string_view line(buffer, static_cast<std::size_t>(length));
            // The line feed goes first because the carriage return stands before it: "a.wmv\r\n"
            // becomes "a.wmv".
            if (!line.empty() && line.back() == '\n') {
                line.remove_suffix(1);
            }
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            entry.m_path = std::string(line);
            found = true;
            break;
        }
        ++number;
    }
    // Saved before free, which might change errno. The stream's error flag tells a failed read
    // from the plain end of the list; EIO stands in when no reason was left.
    const int readError = std::ferror(file.get()) ? (errno ? errno : EIO) : 0;
    std::free(buffer);
    if (readError != 0) {
        entry = {};
        entry.m_fault = EListFault::Unreadable;
        entry.m_errno = readError;
        return entry;
    }
    if (!found) {
        entry.m_fault = EListFault::PastTheEnd;
        entry.m_lineCount = number;
        return entry;
    }
    entry.m_fault = LineFault(entry.m_path);
    return entry;
}

std::string ListFaultText(const std::string& listPath, std::uint64_t index,
                          const CListEntry& entry) {
    const std::string list = EscapeForLog(listPath);
    const std::string at = std::to_string(index);
    const std::string line = std::to_string(index + 1);
    switch (entry.m_fault) {
        case EListFault::Unreadable:
            return TrFormat("cannot read the list '{1}': {2}",
                            {list, SystemErrorText(entry.m_errno)});
        case EListFault::PastTheEnd:
            // Handled apart because the message below subtracts 1 from the count, which would wrap
            // around at 0. A count of 3 gives "indexes 0 to 2".
            if (entry.m_lineCount == 0) {
                return TrFormat("the list '{1}' is empty: there is no line for index {2}",
                                {list, at});
            }
            return TrFormat(
                "the list '{1}' has {2} lines (indexes 0 to {3}): there is no line for index {4}",
                {list, std::to_string(entry.m_lineCount), std::to_string(entry.m_lineCount - 1),
                 at});
        case EListFault::Blank:
            return TrFormat("line {1} of the list '{2}' (index {3}) is blank: it names no input",
                            {line, list, at});
        case EListFault::Comment:
            return TrFormat(
                "line {1} of the list '{2}' (index {3}) is a comment: it names no input; "
                "write a file whose name begins with '#' as ./#...",
                {line, list, at});
        case EListFault::None:
            break;
    }
    return {};
}

bool ResolveListIndex(const CCliArguments& args, std::uint64_t& index, std::string& error) {
    std::string source;
    std::string text;
    // An --index that is given wins outright: a bad value is refused and not replaced from the
    // environment. In the same way the first variable that is not empty decides.
    if (args.Has(kIndexOption)) {
        source = kIndexOption;
        text = args.Value(kIndexOption);
    } else {
        for (const char* variable : kIndexVariables) {
            const char* value = std::getenv(variable);
            if (value && *value) {
                source = variable;
                text = value;
                break;
            }
        }
    }
    // Tests the source and not the text, so an empty --index value goes on to the parser and gets
    // the message that names --index.
    if (source.empty()) {
        error =
            Tr("--list needs an index: give --index N, or run where JOB_COMPLETION_INDEX or "
               "SLURM_ARRAY_TASK_ID is set");
        return false;
    }
    if (!ParseIndex(text, index)) {
        error = TrFormat("{1}: '{2}' is not an index (a whole number from 0 up)",
                         {source, EscapeForLog(text)});
        return false;
    }
    return true;
}
