#include "cli/InterruptGuard.h"

#include <signal.h>

#include <cstddef>
#include <iterator>

#include "cli/CliCommand.h"

namespace {

// Set from the signal handler: lock-free atomics are safe to store there.
std::atomic<bool> g_cancelRequested{false};
std::atomic<int> g_signalNumber{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// The signals that end a job cleanly: Ctrl-C, a kill, a closed terminal or
// dropped ssh session, Ctrl-\.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kSignals)];
struct sigaction g_previousFileSize;

extern "C" void OnInterrupt(int signalNumber) {
    g_signalNumber.store(signalNumber);
    g_cancelRequested.store(true);
}

void Install(int signalNumber, struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The first signal asks the job to stop; the next one gets the default
    // action, so a job that does not stop can still be ended.
    action.sa_flags = SA_RESETHAND;
    sigaction(signalNumber, &action, previous);
}

}  // namespace

CInterruptGuard::CInterruptGuard() {
    g_cancelRequested.store(false);
    g_signalNumber.store(0);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        Install(kSignals[i], &g_previous[i]);
    }
    // A file-size limit (ulimit -f) must fail the write with EFBIG, which
    // the job reports and cleans up after, rather than kill the program
    // with its temporary file in place.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &g_previousFileSize);
}

CInterruptGuard::~CInterruptGuard() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    sigaction(SIGXFSZ, &g_previousFileSize, nullptr);
}

const std::atomic<bool>* CInterruptGuard::CancelFlag() const {
    return &g_cancelRequested;
}

bool CInterruptGuard::Interrupted() const {
    return g_cancelRequested.load();
}

int CInterruptGuard::ExitStatus() const {
    return CLI_EXIT_SIGNAL_BASE + g_signalNumber.load();
}
