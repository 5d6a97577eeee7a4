#pragma once
// Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into a cancel flag for the
// length of a long job (and has a file-size limit fail the write instead of
// killing the program),
// so the job stops at its next check, removes its temporary file and
// returns, and the program can exit with 128 + the signal's number. A
// second signal of the same kind ends the program at once, as usual.

#include <atomic>

class CInterruptGuard {
public:
    // Clears the flag and installs the handlers.
    CInterruptGuard();
    // Restores the handlers in force before.
    ~CInterruptGuard();

    CInterruptGuard(const CInterruptGuard&) = delete;
    CInterruptGuard& operator=(const CInterruptGuard&) = delete;

    // The flag a signal sets, for the job's observer.
    const std::atomic<bool>* CancelFlag() const;
    // Whether a signal arrived.
    bool Interrupted() const;
    // 128 + the number of the signal that arrived (130 for SIGINT).
    int ExitStatus() const;
};
