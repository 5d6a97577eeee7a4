#include "InterruptGuard.h"

#include <signal.h>

#include "CliCommand.h"

namespace {

// Set from the signal handler: lock-free atomics are safe to store there.
std::atomic<bool> g_cancelRequested{false};
std::atomic<int> g_signalNumber{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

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
    Install(SIGINT, &g_previousInt);
    Install(SIGTERM, &g_previousTerm);
}

CInterruptGuard::~CInterruptGuard() {
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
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
