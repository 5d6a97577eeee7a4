#pragma once
// The protected-file work itself, as plain functions that need no object
// layer: writing a protected copy of an ASF file, restoring the original
// from it, and reading what a file's header says. The protect object calls
// ProtectToFile; the command-line tool and the tests call all three.
//
// Every function returns S_OK or one of the statuses of RightsErrors.h and,
// on failure, leaves the thread's error detail (the file and what is wrong
// in it) for MakeErrorMessage to append. Messages never hold a key seed, a
// signing key or a content key.
//
// Writing follows one discipline: the input is opened read-only and never
// written; an output that is the input file (by any path, symbolic link or
// hard link) is refused; the copy is written to a temporary file beside the
// output, flushed to disk and renamed over the output name, so the output
// name holds either what it held before or the complete new file, and no
// temporary file is left behind after a failure. An input whose size or
// modification time changed while it was read is refused
// (RIGHTS_E_READ_FAILED) rather than copied half old, half new. Memory stays
// bounded whatever the file's size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/HResult.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/ProtectionCheck.h"
#include "rights/api/ProtectObserver.h"

// Writes the protected copy of the ASF file at inputPath to outputPath
// (narrow paths, as open() takes them): the header's Content Encryption and
// Extended Content Encryption Objects (the latter carrying headerText), the
// encrypted flag on every stream, the new File Size, and every payload
// encrypted with key. headerText must be a valid signed header whose key
// checksum matches key. A header of version 2 brings the nonce it signs,
// and File Size grows by the two objects; so a header text is for one file:
// two inputs protected with one text share their keystream (the protect
// object refuses a text whose nonce it has used, RIGHTS_E_NONCE_REUSED). A
// header of version 1 (for tests of the first version's readers) gets a new
// random nonce and File Size becomes the output's size. S_OK once the copy
// is complete on disk under outputPath. The messages of a failure name the
// input inputName, or inputPath when inputName is empty.
[[nodiscard]] HRESULT ProtectToFile(const std::string& inputPath, const std::string& outputPath,
                                    std::u16string_view headerText, const CContentKey& key,
                                    const CProtectObserver* observer = nullptr,
                                    const std::string& inputName = {});

// Restores the original file from a protected one. The protection is read
// and checked (ReadProtection, RIGHTS_E_FIELD_MISMATCH naming a field that
// disagrees with the signed header), the header's signature is verified
// with publisherKey (with the key the header names when publisherKey is
// unset, which finds damage but not a header signed anew by someone else),
// the content key is derived from seed and the header's key ID and checked
// against the header's checksum (RIGHTS_E_SEED_MISMATCH when it differs);
// then the payloads are decrypted, the two protection objects removed, the
// flags cleared and File Size put back. The result is byte for byte the
// file that was protected.
[[nodiscard]] HRESULT DecryptProtectedFile(const std::string& inputPath,
                                           const std::string& outputPath, const CKeySeed& seed,
                                           const CPublicKey& publisherKey,
                                           const CProtectObserver* observer = nullptr);
// The same, checking the signature only with the key the header names.
[[nodiscard]] HRESULT DecryptProtectedFile(const std::string& inputPath,
                                           const std::string& outputPath, const CKeySeed& seed,
                                           const CProtectObserver* observer = nullptr);
// The same with the content key itself, as a player has it from a licence:
// RIGHTS_E_KEY_MISMATCH when it is not the key of the file's key checksum.
[[nodiscard]] HRESULT DecryptProtectedFileWithKey(const std::string& inputPath,
                                                  const std::string& outputPath,
                                                  const CContentKey& key,
                                                  const CPublicKey& publisherKey,
                                                  const CProtectObserver* observer = nullptr);

// One stream of a file, from its Stream Properties Object.
struct CStreamInfo {
    unsigned number = 0;
    std::string type;  // "video", "audio", or the stream type's identifier
    bool encrypted = false;
};

// What a file's header says.
struct CProtectedFileInfo {
    // The header marks the file as protected (a protection object or an
    // encrypted stream).
    bool isProtected = false;
    std::uint64_t fileSize = 0;  // the file's size on disk
    std::vector<CStreamInfo> streams;
    // The protection objects' fields and the header read from them, as
    // ReadProtection gives them (complete when isProtected and S_OK).
    CProtectionFacts protection;
    // Play duration without the preroll; 0 for a broadcast.
    double durationSeconds = 0;
};

// Reads the header of the file at path, without a pass over its payloads.
// An ASF file without protection gives S_OK with isProtected false and its
// streams; a protected file whose record or header cannot be read, or whose
// fields disagree with its signed header (ReadProtection), gives that
// failure, with info filled as far as it got. The signature is not checked
// here: that takes the publisher's key (CProtectedHeader::Verify).
[[nodiscard]] HRESULT InspectProtectedFile(const std::string& path, CProtectedFileInfo& info);
