#pragma once
// Runs framework work that Qt called into (an event handler, a slot) so that
// no exception escapes into Qt: one that does is written to standard error
// and the work counts as not done.

#include <cstdio>
#include <exception>

template <class F>
bool AfxGuardedCall(F&& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled exception in a message handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Unhandled exception in a message handler\n");
    }
    std::fflush(stderr);
    return false;
}
