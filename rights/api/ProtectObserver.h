#pragma once
// CProtectObserver: who watches a long protection or restoration. Plain
// data, so that a caller can hand it to the protect object through its
// interface without linking the implementation.

#include <atomic>
#include <cstdint>
#include <functional>

struct CProtectObserver {
    // Called now and then with the input bytes done and the input's size.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Read between blocks; when it is true the work stops with
    // RIGHTS_E_CANCELLED and nothing is left at the output name.
    const std::atomic<bool>* cancel = nullptr;
    // When true the copy gets its name only while the name is free: a file
    // that is there, or that appears there meanwhile, is never replaced and
    // the protection fails with RIGHTS_E_OUTPUT_INVALID ("already exists").
    bool keepExisting = false;
};
