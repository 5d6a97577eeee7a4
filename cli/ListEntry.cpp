/*
 * Turns a job's index into one input path. ResolveListIndex settles the number from the command
 * line or the environment, and ReadListEntry then walks the list line by line up to that number
 * and lets LineStatus decide whether the line names an input. The two share no state: the caller
 * carries the index from one to the other. A refusal comes back as a status whose message is
 * already worded, with the list's path escaped, so the caller only has to print it.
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

struct CFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Takes digits only, so a sign, a space or an empty text is refused, while leading zeros pass:
// "007" gives 7. index is written as the digits are read, so after a failure it may hold a partial
// value ("12x" leaves 12) and must not be used.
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

EListFault LineFault(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return EListFault::Blank;
    }
    return line[first] == '#' ? EListFault::Comment : EListFault::Ok;
}

CListStatus Unreadable(const std::string& listPath, int error) {
    return CListStatus{EListFault::Unreadable,
                       TrFormat("cannot read the list '{1}': {2}",
                                {EscapeForLog(listPath), SystemErrorText(error)})};
}

CListStatus PastTheEnd(const std::string& listPath, std::uint64_t index, std::uint64_t lineCount) {
    const std::string list = EscapeForLog(listPath);
    const std::string at = std::to_string(index);
    // An empty list has its own message because the range below needs lineCount - 1, which would
    // wrap to the largest 64-bit number for a count of 0.
    if (lineCount == 0) {
        return CListStatus{
            EListFault::PastTheEnd,
            TrFormat("the list '{1}' is empty: there is no line for index {2}", {list, at})};
    }
    return CListStatus{
        EListFault::PastTheEnd,
        TrFormat("the list '{1}' has {2} lines (indexes 0 to {3}): there is no line for index {4}",
                 {list, std::to_string(lineCount), std::to_string(lineCount - 1), at})};
}

// The status of the line at index, which is there: Ok, or what is wrong.
CListStatus LineStatus(const std::string& listPath, std::uint64_t index, std::string_view line) {
    const std::string list = EscapeForLog(listPath);
    const std::string at = std::to_string(index);
    const std::string number = std::to_string(index + 1);
    switch (LineFault(line)) {
        case EListFault::Blank:
            return CListStatus{
                EListFault::Blank,
                TrFormat("line {1} of the list '{2}' (index {3}) is blank: it names no input",
                         {number, list, at})};
        case EListFault::Comment:
            return CListStatus{
                EListFault::Comment,
                TrFormat("line {1} of the list '{2}' (index {3}) is a comment: it names no input; "
                         "write a file whose name begins with '#' as ./#...",
                         {number, list, at})};
        default:
            return {};
    }
}

}  // namespace

CListStatus ReadListEntry(const std::string& listPath, std::uint64_t index, std::string& path) {
    const std::unique_ptr<std::FILE, CFileCloser> file(std::fopen(listPath.c_str(), "rb"));
    if (!file) {
        return Unreadable(listPath, errno);
    }
    char* buffer = nullptr;
    std::size_t capacity = 0;
    std::uint64_t number = 0;
    bool found = false;
    std::string line;
    for (;;) {
        // getline returns -1 both at the end and on an error, so errno is cleared before each call
        // to keep an older value from being reported as the cause.
        errno = 0;
        const ssize_t length = ::getline(&buffer, &capacity, file.get());
        if (length < 0) {
            break;
        }
        if (number == index) {
            std::string_view read(buffer, static_cast<std::size_t>(length));
            if (!read.empty() && read.back() == '\n') {
                read.remove_suffix(1);
            }
            if (!read.empty() && read.back() == '\r') {
                read.remove_suffix(1);
            }
            // A copy is needed because read points into buffer, which is freed below.
            line = std::string(read);
            found = true;
            break;
        }
        ++number;
    }
    // Taken before free, which may change errno. A stream error that left errno at 0 is reported
    // as EIO, so that 0 can stand for no error.
    const int readError = std::ferror(file.get()) ? (errno ? errno : EIO) : 0;
    std::free(buffer);
    if (readError != 0) {
        return Unreadable(listPath, readError);
    }
    // number is now the count of lines read: with three lines and index 5 the loop ends with 3.
    if (!found) {
        return PastTheEnd(listPath, index, number);
    }
    CListStatus status = LineStatus(listPath, index, line);
    if (status.Ok()) {
        path = std::move(line);
    }
    return status;
}

CStatus ResolveListIndex(const CCliArguments& args, std::uint64_t& index) {
    std::string source;
    std::string text;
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
    // source, not text, tells whether an index was given: --index with an empty value skips the
    // variables and is refused by ParseIndex.
    if (source.empty()) {
        return Fail(
            Tr("--list needs an index: give --index N, or run where JOB_COMPLETION_INDEX or "
               "SLURM_ARRAY_TASK_ID is set"));
    }
    if (!ParseIndex(text, index)) {
        return Fail(TrFormat("{1}: '{2}' is not an index (a whole number from 0 up)",
                             {source, EscapeForLog(text)}));
    }
    return {};
}
