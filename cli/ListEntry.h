#pragma once
// One line of a list of input paths as the unit of work of a job engine: a
// Kubernetes Indexed Job or a Slurm array runs the same command once per
// index, and each run takes the line of its own index (0-based, as
// JOB_COMPLETION_INDEX counts). Lines are counted as they stand in the file,
// so that line N is what `sed -n "$((N + 1))p"` shows and a list of K lines
// is K completions; a blank or comment line at the index is a fault, never
// skipped to the next one, which another index owns.

#include <cstdint>
#include <string>

#include "cli/CliArguments.h"

// Why a list gave no input for an index.
enum class EListFault {
    None,
    Unreadable,  // the list cannot be opened or read (m_errno)
    PastTheEnd,  // the list has m_lineCount lines, none at the index
    Blank,       // the line is empty or holds only spaces and tabs
    Comment,     // the line's first character other than a space or tab is '#'
};

// The line at one index of a list.
struct CListEntry {
    EListFault m_fault = EListFault::None;
    std::string m_path;             // the line without its line end ("\n" or "\r\n")
    std::uint64_t m_lineCount = 0;  // for PastTheEnd: how many lines the list has
    int m_errno = 0;                // for Unreadable
};

// Reads line index (0-based) of the list at listPath, reading no further.
[[nodiscard]] CListEntry ReadListEntry(const std::string& listPath, std::uint64_t index);

// The message for a list that gave no input at index: names the list, the
// index and the line (1-based, as an editor numbers it) and what was there.
std::string ListFaultText(const std::string& listPath, std::uint64_t index,
                          const CListEntry& entry);

// The index a run with --list takes: --index N, else JOB_COMPLETION_INDEX,
// else SLURM_ARRAY_TASK_ID (an empty variable counts as unset). False, with
// a usage message naming where the index came from, when there is none or
// it is not a whole number from 0 up (digits only, at most 18 of them).
[[nodiscard]] bool ResolveListIndex(const CCliArguments& args, std::uint64_t& index,
                                    std::string& error);
