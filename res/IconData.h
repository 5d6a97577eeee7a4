#pragma once
// The bytes of the application icon file, embedded by the build from the ICO
// file that tools/MakeIcon draws.

#include <cstdint>
#include <span>

// The whole ICO file of icon resource 128.
std::span<const std::uint8_t> ApplicationIconBytes();
