#pragma once
// Restoring the original of a protected file, in the pieces that `decrypt`
// (DecryptProtectedFile, which writes the original out) and the player's
// reader (which serves it by offset, decrypting as it is read) share, so
// both give the same bytes:
//
//   - CheckForRestore: the checks made before anything is restored (the
//     protection, the content key against the header's checksum, the
//     signature);
//   - RestoringHeaderEdit: the edit that gives back the original Header
//     Object;
//   - CPayloadCryptHandler: the decryption of each payload in place;
//   - ContainerFailure: a container status as a rights status naming the
//     file.
//
// IndexProtectedFile, ReadRestoredPackets and ReadProtectedBytes are the
// reader's side: one pass over the file at open that checks it as decrypt
// would and records, from the packet and payload headers alone, the
// media-object ordinal of every payload; then any packet reads and decrypts
// on its own, in any order.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asf/AsfHeader.h"
#include "asf/AsfPacketParser.h"
#include "asf/AsfStatus.h"
#include "platform/com/HResult.h"
#include "platform/fs/Fd.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/PayloadCipher.h"
#include "rights/ProtectionCheck.h"
#include "rights/PublicKey.h"

// Decrypts (or encrypts: counter mode is its own inverse) every payload it is
// shown, in place. The ordinal is the parser's, or, after UseOrdinals, the
// next of the ordinals given, so a packet parsed on its own decrypts as it
// does in a pass over the whole file. No allocation per payload.
class CPayloadCryptHandler final : public IAsfPayloadHandler {
public:
    CPayloadCryptHandler(const CContentKey& key, const CPayloadCipher::CNonce& nonce)
        : m_cipher(key, nonce) {}

    // The ordinals of the next count payloads (sub-payloads counted one by
    // one), in file order, in place of the parser's; ordinals must outlive
    // their use. A payload beyond them fails as Corrupt.
    void UseOrdinals(const std::uint32_t* ordinals, std::size_t count);
    // Payloads taken from the ordinals given to UseOrdinals so far.
    [[nodiscard]] std::size_t OrdinalsUsed() const noexcept { return m_ordinalsUsed; }

    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                         std::size_t size) override;

    // The cipher's refusal of the payload that stopped the walk, or S_OK.
    [[nodiscard]] HRESULT Failure() const noexcept { return m_failure; }

private:
    CPayloadCipher m_cipher;
    HRESULT m_failure = S_OK;
    const std::uint32_t* m_ordinals = nullptr;
    std::size_t m_ordinalCount = 0;
    std::size_t m_ordinalsUsed = 0;
};

// The status for a failure of the container work, its detail naming the
// input (or, for a write that failed, the output) as inputPath and
// outputPath show them; handler, when given, has the cipher's own refusal.
[[nodiscard]] HRESULT ContainerFailure(const CAsfStatus& failure, const std::string& inputPath,
                                       const std::string& outputPath,
                                       const CPayloadCryptHandler* handler);

// Checks a protected file's Header Object before its original is restored:
// both protection objects present (RIGHTS_E_NOT_PROTECTED), ReadProtection,
// the content key (derived from seed and the header's key ID when seed is
// given, else key as given) against the header's checksum
// (RIGHTS_E_SEED_MISMATCH for a seed, RIGHTS_E_KEY_MISMATCH for a key), and
// the signature with publisherKey (with the key the header names when
// publisherKey is unset). Fills facts and, on S_OK, key. Messages name the
// file as path.
[[nodiscard]] HRESULT CheckForRestore(const CAsfHeader& asfHeader, const std::string& path,
                                      const CKeySeed* seed, const CPublicKey& publisherKey,
                                      CProtectionFacts& facts, CContentKey& key);

// The header edit that gives back the original Header Object: the two
// protection objects removed, the encrypted flag cleared, File Size put
// back (version 2: less the objects removed; version 1: the record's
// original size).
[[nodiscard]] CAsfHeaderEdit RestoringHeaderEdit(const CProtectionFacts& facts);

// A protected file opened for restoring by offset, and what that takes.
// The original has the same layout as the protected file after its Header
// Object: the restored header, then the protected file's bytes from its
// Data Object on, each payload decrypted.
struct CProtectedFileIndex {
    CFd m_fd;
    struct stat m_opened {};
    std::string m_path;  // as given, for messages
    CProtectionFacts m_facts;
    CContentKey m_key;
    std::vector<std::uint8_t> m_restoredHeader;
    std::uint64_t m_inputSize = 0;
    std::uint64_t m_inputHeaderSize = 0;  // where the Data Object begins in the input
    std::uint64_t m_outputSize = 0;       // the size of the original
    std::uint32_t m_packetSize = 0;
    std::uint64_t m_packetCount = 0;
    // Packet i's payloads take m_ordinals[m_firstPayload[i] .. m_firstPayload[i + 1]);
    // m_firstPayload has one entry more than there are packets.
    std::vector<std::uint64_t> m_firstPayload;
    std::vector<std::uint32_t> m_ordinals;

    // Where the packets begin in the input and in the original.
    [[nodiscard]] std::uint64_t InputPacketsAt() const noexcept { return m_inputHeaderSize + 50; }
    [[nodiscard]] std::uint64_t OutputPacketsAt() const noexcept {
        return m_restoredHeader.size() + 50;
    }
};

// Opens the protected file at path and indexes it: CheckForRestore (with
// seed, or with key when seed is nullptr), then one pass over the whole file
// that reads it as decrypt does (every packet must parse, the end of the
// packets and what follows them as decrypt finds them), records each
// payload's ordinal and decrypts nothing, and the restored header built in
// memory. Fails as decrypt would for the same file, with the same statuses.
[[nodiscard]] HRESULT IndexProtectedFile(const std::string& path, const CKeySeed* seed,
                                         const CContentKey& key, const CPublicKey& publisherKey,
                                         CProtectedFileIndex& index);

// The same for a file its caller has opened (fd, with opened its fstat at
// open, which the pass checks it still has) and whose Header Object header
// it has read and checked (ReadProtection gave facts): the content key
// against the header's checksum and the signature with publisherKey (with
// the key the header names when unset), then the pass. Messages name the
// file as path.
[[nodiscard]] HRESULT IndexOpenedProtectedFile(CFd fd, const struct stat& opened,
                                               const std::string& path, const CAsfHeader& header,
                                               const CProtectionFacts& facts,
                                               const CContentKey& key,
                                               const CPublicKey& publisherKey,
                                               CProtectedFileIndex& index);

// Reads count whole packets of the indexed file, the first of them packet
// firstPacket, into data (count times the packet size) and decrypts them in
// place: each is parsed on its own and its payloads decrypted with the
// ordinals of the index. whole tells how many were read and decrypted. A
// file cut short after it was opened gives RIGHTS_E_TRUNCATED, the packets
// before the cut decrypted; a packet that does not parse, or whose payloads
// are not those indexed (the file changed), fails as decrypt fails for it;
// each message names the packet.
[[nodiscard]] HRESULT ReadRestoredPackets(const CProtectedFileIndex& index,
                                          CPayloadCryptHandler& handler, std::uint64_t firstPacket,
                                          std::size_t count, std::uint8_t* data,
                                          std::size_t& whole);

// Reads size bytes of the indexed file from inputOffset as they are (the
// Data Object's head, what follows the packets); RIGHTS_E_TRUNCATED when the
// file now ends before them, RIGHTS_E_READ_FAILED when it cannot be read.
[[nodiscard]] HRESULT ReadProtectedBytes(const CProtectedFileIndex& index,
                                         std::uint64_t inputOffset, std::uint8_t* data,
                                         std::size_t size);
