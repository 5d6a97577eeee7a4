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
#include "platform/text/Status.h"

// Why a list gave no input for an index.
enum class EListFault {
    Ok,
    Unreadable,  // the list cannot be opened or read
    PastTheEnd,  // the list has fewer lines than the index needs
    Blank,       // the line is empty or holds only spaces and tabs
    Comment,     // the line's first character other than a space or tab is '#'
};

// What reading one line of a list came to. The detail names the list, the
// index and the line (1-based, as an editor numbers it) and what was there.
using CListStatus = TStatus<EListFault>;

// Reads line index (0-based) of the list at listPath, reading no further,
// into path: the line without its line end ("\n" or "\r\n"). path is set
// only when the line names an input.
[[nodiscard]] CListStatus ReadListEntry(const std::string& listPath, std::uint64_t index,
                                        std::string& path);

// The index a run with --list takes: --index N, else JOB_COMPLETION_INDEX,
// else SLURM_ARRAY_TASK_ID (an empty variable counts as unset). A failure
// with a usage message naming where the index came from when there is none
// or it is not a whole number from 0 up (digits only, at most 18 of them).
[[nodiscard]] CStatus ResolveListIndex(const CCliArguments& args, std::uint64_t& index);
