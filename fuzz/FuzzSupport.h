#pragma once
// What the fuzz targets share: a private scratch folder for the process,
// fixed secrets with the header they sign, small file helpers, and the one
// way a target reports a broken promise (a message on standard error, then
// abort, which libFuzzer records as a crash with the input that caused it).
//
// The secrets are made up for fuzzing and protect nothing.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/SigningKey.h"

// The content ID (and key ID) of every header the targets sign.
inline constexpr char16_t kFuzzContentId[] = u"FUZZ_1";

// The fixed secrets and the signed header of kFuzzContentId (version 2,
// Ed25519).
struct CFuzzSecrets {
    CKeySeed m_seed;
    CSigningKey m_signingKey;        // Ed25519
    CSigningKey m_legacySigningKey;  // secp160r1, for headers of version 1
    CContentKey m_contentKey;
    std::u16string m_headerText;
};

// Made on first use; aborts when the rights layer cannot make them.
const CFuzzSecrets& FuzzSecrets();

// A folder of the process's own, made on first use (in /dev/shm when it
// can be written, for speed) and removed at exit.
const std::string& FuzzScratchDir();

// Writes bytes to path, replacing it; aborts when it cannot.
void FuzzWriteFile(const std::string& path, const void* data, std::size_t size);

// The whole content of a file; false when it cannot be read.
bool FuzzReadFile(const std::string& path, std::string& content);

// Whether path names an existing entry (not following a last link).
bool FuzzExists(const std::string& path);

// The names in a folder.
std::set<std::string> FuzzListFolder(const std::string& folder);

// Removes every entry of a folder (not recursing).
void FuzzEmptyFolder(const std::string& folder);

// Reports a broken promise and aborts.
[[noreturn]] void FuzzFail(const std::string& what);

// Aborts with what when condition is false.
inline void FuzzCheck(bool condition, const std::string& what) {
    if (!condition) {
        FuzzFail(what);
    }
}

// Text for a failure report: printable ASCII kept, other bytes as \xHH.
std::string FuzzPrintable(std::string_view bytes);
