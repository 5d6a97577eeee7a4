/*
 * Checks that a protected file can be restored, and decrypts its packets one by one in any order.
 * Both index functions check the key and signature, then share one pass that records payload
 * ordinals and builds the restored header in memory. ReadRestoredPackets later hands those
 * ordinals to CPayloadCryptHandler, since a packet parsed alone cannot tell how many media objects
 * came before it. The index is filled once and then only read; the file may still change
 * underneath, so later reads compare lengths and payload counts with it.
 */
#include "rights/Restoring.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "asf/AsfGuids.h"
#include "asf/AsfIo.h"
#include "asf/AsfRewriter.h"
#include "platform/com/MessageTable.h"
#include "platform/fs/FileIo.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/ContainerStatus.h"
#include "rights/ProtectedFileIo.h"
#include "rights/RightsErrors.h"

using namespace protected_file;

namespace {

// The text ending in a full stop, the message language's own.
std::string Sentence(std::string text) {
    // Empty text stays empty, and text that already ends in either kind of full stop is left as it
    // is.
    if (!text.empty() && text.back() != '.' && !text.ends_with("\u3002")) {
        text += MessageLanguage() == EMessageLanguage::Chinese ? "\u3002" : ".";
    }
    return text;
}

// The status of a protection that was refused, its detail now naming the
// file.
HRESULT ProtectionFailure(HRESULT status, const std::string& path) {
    return RightsFailInContext(status, TrFormat("File {1}: ", {QuotedPath(path)}));
}

// Records, in the pass at open, where each packet's payloads begin and the
// ordinal of each; the payload bytes are not looked at.
class CIndexHandler final : public IAsfPayloadHandler {
public:
    // Keeps a reference, so the index must outlive the pass.
    explicit CIndexHandler(CProtectedFileIndex& index) : m_index(index) {}

    void OnPacket(const CAsfPacketInfo&) override {
        // The number of ordinals so far is the position of this packet's first payload, so this
        // must run before the packet's payloads are added. Packets with 2, 0 and 3 payloads give
        // 0, 2, 2, and IndexCheckedFile adds the closing 5.
        m_index.m_firstPayload.push_back(m_index.m_ordinals.size());
    }

    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t*, std::size_t) override {
        // An ordinal past the cipher's range is kept as the limit, which the
        // cipher refuses when the packet is read, as decrypt refuses it.
        m_index.m_ordinals.push_back(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(info.m_objectOrdinal, CPayloadCipher::kOrdinalLimit)));
        return {};
    }

private:
    CProtectedFileIndex& m_index;
};

// Reads up to size bytes at offset, as many as the file holds there; the
// error number of a read that failed, or 0.
int ReadAtOffset(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                 std::size_t& got) {
    // got counts what was read even when an error is returned. The end of the file is no error, so
    // callers must compare got with size.
    got = 0;
    while (got < size) {
        // pread may return less than was asked, so the loop goes on from what it has; an
        // interrupted call is simply repeated. It leaves the descriptor's file position alone, so
        // reads at different offsets do not disturb each other.
        const ssize_t n = ::pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The content key (derived from seed and the header's key ID when seed is
// given, else key as given) against the header's checksum, and the
// signature with publisherKey (with the key the header names when unset).
HRESULT CheckKeyForRestore(const CProtectedHeader& header, const std::string& path,
                           const CKeySeed* seed, const CPublicKey& publisherKey, CContentKey& key) {
    // With a seed, key is an output and its old value is overwritten; without one it is an input
    // that must be set. The key is checked before the signature, so a wrong key is reported as
    // such even if the signature is bad too.
    if (seed != nullptr) {
        if (HRESULT hr = CContentKey::Derive(*seed, header.KeyId(), key); FAILED(hr)) {
            return hr;
        }
        if (HRESULT hr = header.VerifyKeyChecksum(key); FAILED(hr)) {
            // Here a key that does not match says that the seed is not this
            // file's.
            return RightsFail(hr == RIGHTS_E_KEY_MISMATCH ? RIGHTS_E_SEED_MISMATCH : hr,
                              TrFormat("File {1}: the content key derived from this key seed and "
                                       "the header's key ID is not the key the file was protected "
                                       "with.",
                                       {QuotedPath(path)}));
        }
    } else {
        if (!key.IsSet()) {
            return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID, Tr("No content key has been given."));
        }
        if (HRESULT hr = header.VerifyKeyChecksum(key); FAILED(hr)) {
            return RightsFail(hr, TrFormat("File {1}: the content key given is not the key the "
                                           "file was protected with.",
                                           {QuotedPath(path)}));
        }
    }
    // Without the publisher's key a changed header signed anew by someone
    // else would decrypt to garbage; with it, a changed nonce cannot pass.
    const CPublicKey& trusted = publisherKey.IsSet() ? publisherKey : header.NamedPublicKey();
    if (HRESULT hr = header.Verify(trusted); FAILED(hr)) {
        return ProtectionFailure(hr, path);
    }
    return S_OK;
}

}  // namespace

// Starting a new list sets the count back to 0, so OrdinalsUsed speaks of the latest list. A null
// pointer puts the parser's own ordinals back in use.
void CPayloadCryptHandler::UseOrdinals(const std::uint32_t* ordinals, std::size_t count) {
    m_ordinals = ordinals;
    m_ordinalCount = count;
    m_ordinalsUsed = 0;
}

CAsfStatus CPayloadCryptHandler::OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                                           std::size_t size) {
    std::uint64_t ordinal = info.m_objectOrdinal;
    if (m_ordinals != nullptr) {
        // Tested before the array is read. The count rises by one at a time, so it cannot step
        // past the end unnoticed.
        if (m_ordinalsUsed == m_ordinalCount) {
            return CAsfStatus{EAsfCode::Corrupt,
                              TrFormat("data packet {1}, payload {2}: the packet holds more "
                                       "payloads than when the file was opened",
                                       {std::to_string(info.m_packetIndex),
                                        std::to_string(info.m_payloadIndex)})};
        }
        ordinal = m_ordinals[m_ordinalsUsed++];
    }
    // An empty payload has nothing to decrypt but has already used up its ordinal, because the
    // index records one for it too. With payloads of 100, 0 and 80 bytes the third must take the
    // third ordinal; returning earlier would give it the second.
    if (size == 0) {
        return {};
    }
    // Limited before the cast to 32 bits. Otherwise an ordinal of 2^32 + 5 would turn into 5 and
    // be decrypted as another object instead of being refused.
    ordinal = std::min<std::uint64_t>(ordinal, CPayloadCipher::kOrdinalLimit);
    // Stream, ordinal and offset together place the bytes, so a media object split over several
    // payloads decrypts piece by piece without the earlier pieces.
    m_failure = m_cipher.Apply(info.m_streamNumber, static_cast<std::uint32_t>(ordinal),
                               info.m_offsetIntoMediaObject, data, size);
    // The container status has room for a code and text but not for the cipher's HRESULT, which
    // stays in m_failure for ContainerFailure to fetch through Failure.
    if (FAILED(m_failure)) {
        return CAsfStatus{EAsfCode::TransformFailed, TrFormat("data packet {1}, payload {2}: {3}",
                                                              {std::to_string(info.m_packetIndex),
                                                               std::to_string(info.m_payloadIndex),
                                                               TakeRightsDetail(m_failure)})};
    }
    return {};
}

HRESULT ContainerFailure(const CAsfStatus& failure, const std::string& inputPath,
                         const std::string& outputPath, const CPayloadCryptHandler* handler) {
    // Only a failed write or a full disk is about the output; other failures name the input.
    // Callers with no output pass an empty output path.
    const bool outputSide =
        failure.m_code == EAsfCode::WriteFailed || failure.m_code == EAsfCode::DiskFull;
    const std::string detail =
        TrFormat("File {1}: {2}",
                 {QuotedPath(outputSide ? outputPath : inputPath), Sentence(failure.m_detail)});
    // A pass without a decrypting handler has no cipher refusal to give, so the general crypto
    // status is passed in its place.
    return ContainerFail(failure, detail,
                         handler != nullptr ? handler->Failure() : RIGHTS_E_CRYPTO_FAILED);
}

HRESULT CheckForRestore(const CAsfHeader& asfHeader, const std::string& path, const CKeySeed* seed,
                        const CPublicKey& publisherKey, CProtectionFacts& facts, CContentKey& key) {
    // Both objects are needed: a file with just one of them counts as not protected.
    if (!asfHeader.ContentEncryption() || !asfHeader.ExtendedContentEncryption()) {
        return RightsFail(RIGHTS_E_NOT_PROTECTED,
                          TrFormat("File {1} lacks the Content Encryption and Extended Content "
                                   "Encryption Objects of a protected file.",
                                   {QuotedPath(path)}));
    }
    if (HRESULT hr = ReadProtection(asfHeader, facts); FAILED(hr)) {
        return ProtectionFailure(hr, path);
    }
    // facts is already filled at this point and stays so if the key or the signature is refused.
    return CheckKeyForRestore(facts.header, path, seed, publisherKey, key);
}

CAsfHeaderEdit RestoringHeaderEdit(const CProtectionFacts& facts) {
    CAsfHeaderEdit edit;
    edit.m_removeObjects = {AsfGuids::kContentEncryption, AsfGuids::kExtendedContentEncryption};
    edit.m_encryptedFlag = EAsfFlagEdit::Clear;
    // In version 2, a File Size of 10,000 with 600 bytes of objects removed becomes 9,400. In
    // version 1 the size from the record is written outright.
    if (facts.header.Version() >= 2) {
        // File Size shrinks by the objects removed, which ReadProtection has
        // checked gives the record's original size.
        edit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
    } else {
        edit.m_fileSize = EAsfFileSizeEdit::SetValue;
        edit.m_fileSizeValue = facts.originalFileSize;
    }
    return edit;
}

namespace {

// The pass at open over a file whose header has been checked: index holds
// its descriptor, the facts and the content key; header is its Header Object
// as it was checked.
HRESULT IndexCheckedFile(const CAsfHeader& header, CProtectedFileIndex& index) {
    const int fd = index.m_fd.Get();
    const std::string& path = index.m_path;
    // The pass must begin at the first byte, but the descriptor may stand elsewhere after its
    // header was read.
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return RightsFail(RIGHTS_E_READ_FAILED,
                          TrFormat("File {1}: {2}.", {QuotedPath(path), SystemErrorText(errno)}));
    }

    // One pass as decrypt makes it, without a sink: every check of the
    // packets and of what follows them, the payloads only counted.
    const CAsfHeaderEdit edit = RestoringHeaderEdit(index.m_facts);
    // The block size 4 << 20 is 4,194,304 bytes, 4 MiB.
    CAsfRewriteOptions options;
    options.m_headerEdit = edit;
    options.m_blockSize = 4u << 20;
    CAsfRewriter rewriter(std::move(options));
    CIndexHandler handler(index);
    CAsfFdSource source(fd);
    // The null sink means nothing is written, while the handler still sees each payload.
    if (CAsfStatus status = rewriter.Run(source, nullptr, &handler); !status.Ok()) {
        return ContainerFailure(status, path, {}, nullptr);
    }
    // Made after the pass, so that a change during the pass is noticed as well as one before it.
    if (HRESULT hr = CheckInputUnchanged(fd, index.m_opened, path); FAILED(hr)) {
        return hr;
    }
    // The pass reads the header again by itself. The key and signature were checked on the header
    // passed in, so the two must be the same byte for byte, or the index would describe a header
    // nobody checked.
    if (rewriter.Header().Bytes() != header.Bytes()) {
        return RightsFail(
            RIGHTS_E_READ_FAILED,
            TrFormat("File {1}: it was changed while it was read.", {QuotedPath(path)}));
    }
    const CAsfRewriteReport& report = rewriter.Report();
    CAsfHeaderEditReport editReport;
    // Uses the same edit as the pass. The second argument is the length from the Data Object to
    // the end: 10,000 bytes of input with the Data Object at 900 gives 9,100.
    if (CAsfStatus built =
            rewriter.Header().BuildEdited(edit, report.m_inputSize - report.m_dataObjectOffset,
                                          index.m_restoredHeader, editReport);
        !built.Ok()) {
        return ContainerFailure(built, path, {}, nullptr);
    }
    index.m_inputSize = report.m_inputSize;
    index.m_inputHeaderSize = report.m_dataObjectOffset;
    index.m_outputSize = report.m_outputSize;
    index.m_packetSize = report.m_packetSize;
    index.m_packetCount = report.m_packetCount;
    // The closing entry lets the last packet find the end of its range like the others, with no
    // special case in ReadRestoredPackets.
    index.m_firstPayload.push_back(index.m_ordinals.size());
    index.m_firstPayload.shrink_to_fit();
    index.m_ordinals.shrink_to_fit();
    // The first test wants one entry for each packet plus the closing one. The second wants the
    // restored header and the unchanged tail to add up to the output size: a header of 300 and a
    // tail of 9,100 must give 9,400. Reads by offset rely on both.
    if (index.m_firstPayload.size() != index.m_packetCount + 1 ||
        index.m_restoredHeader.size() + (index.m_inputSize - index.m_inputHeaderSize) !=
            index.m_outputSize) {
        return RightsFail(
            RIGHTS_E_READ_FAILED,
            TrFormat("File {1}: it was changed while it was read.", {QuotedPath(path)}));
    }
    return S_OK;
}

}  // namespace

HRESULT IndexProtectedFile(const std::string& path, const CKeySeed* seed, const CContentKey& key,
                           const CPublicKey& publisherKey, CProtectedFileIndex& index) {
    ClearErrorDetail();
    // The index is cleared before the arguments are copied, so path, key and publisherKey must not
    // refer to members of this same index.
    index = CProtectedFileIndex();
    index.m_path = path;
    // A copy, so a key derived from the seed replaces the index's key and not the caller's.
    index.m_key = key;
    if (seed != nullptr && !seed->IsSet()) {
        return RightsFail(RIGHTS_E_SEED_INVALID, Tr("No key seed has been given."));
    }
    if (HRESULT hr = OpenInput(path, path, index.m_fd, index.m_opened); FAILED(hr)) {
        return hr;
    }
    CAsfHeader header;
    {
        // This source ends with the block; the pass makes its own on the same descriptor.
        CAsfFdSource source(index.m_fd.Get());
        if (CAsfStatus read = CAsfRewriter::ReadHeader(source, header); !read.Ok()) {
            return ContainerFailure(read, path, {}, nullptr);
        }
    }
    if (HRESULT hr = CheckForRestore(header, path, seed, publisherKey, index.m_facts, index.m_key);
        FAILED(hr)) {
        return hr;
    }
    return IndexCheckedFile(header, index);
}

HRESULT IndexOpenedProtectedFile(CFd fd, const struct stat& opened, const std::string& path,
                                 const CAsfHeader& header, const CProtectionFacts& facts,
                                 const CContentKey& key, const CPublicKey& publisherKey,
                                 CProtectedFileIndex& index) {
    ClearErrorDetail();
    index = CProtectedFileIndex();
    // The index owns the descriptor from here on, also when a later check fails.
    index.m_fd = std::move(fd);
    index.m_opened = opened;
    index.m_path = path;
    index.m_facts = facts;
    index.m_key = key;
    // No seed is passed, since the caller already has the key; a wrong one is therefore reported
    // as a key mismatch, not a seed mismatch.
    if (HRESULT hr = CheckKeyForRestore(facts.header, path, nullptr, publisherKey, index.m_key);
        FAILED(hr)) {
        return hr;
    }
    return IndexCheckedFile(header, index);
}

HRESULT ReadRestoredPackets(const CProtectedFileIndex& index, CPayloadCryptHandler& handler,
                            std::uint64_t firstPacket, std::size_t count, std::uint8_t* data,
                            std::size_t& whole) {
    whole = 0;
    const std::uint32_t packetSize = index.m_packetSize;
    // With the Data Object at 900 and packets of 1,000 bytes, packet 3 begins at 900 + 50 + 3,000
    // = 3,950. The range is not checked here: firstPacket + count must not exceed m_packetCount,
    // or the lookups below would run past m_firstPayload.
    const std::uint64_t at = index.InputPacketsAt() + firstPacket * packetSize;
    std::size_t got = 0;
    const int error = ReadAtOffset(index.m_fd.Get(), at, data, count * packetSize, got);
    // Rounds down to whole packets. If 3 packets of 1,000 bytes are wanted and 2,500 bytes arrive,
    // 2 are decrypted and the last 500 bytes stay in data as they were read.
    const std::size_t read = got / packetSize;
    for (std::size_t i = 0; i < read; ++i) {
        const std::uint64_t packet = firstPacket + i;
        const std::uint64_t first = index.m_firstPayload[packet];
        const std::size_t payloads =
            static_cast<std::size_t>(index.m_firstPayload[packet + 1] - first);
        // Gives the handler exactly this packet's share of the ordinals and restarts its count.
        handler.UseOrdinals(index.m_ordinals.data() + first, payloads);
        // A parser of its own for each packet: the ordinals come from the
        // index, and the checks within a packet are those of the pass.
        CAsfPacketParser parser(packetSize);
        CAsfStatus status = parser.ParsePacket(data + i * packetSize, packet, &handler);
        // Catches a packet with fewer payloads than indexed; one with more is stopped in
        // OnPayload. Together they demand the same number.
        if (status.Ok() && handler.OrdinalsUsed() != payloads) {
            status =
                CAsfStatus{EAsfCode::Corrupt,
                           TrFormat("data packet {1} holds {2} payloads, but held {3} when "
                                    "the file was opened",
                                    {std::to_string(packet), std::to_string(handler.OrdinalsUsed()),
                                     std::to_string(payloads)})};
        }
        // This packet may be partly decrypted by now, so callers can use just the packets that
        // whole counts.
        if (!status.Ok()) {
            return ContainerFailure(status, index.m_path, {}, &handler);
        }
        whole = i + 1;
    }
    // Looked at after the loop, so that the packets read before the error are still decrypted and
    // counted in whole.
    if (error != 0) {
        return RightsFail(
            RIGHTS_E_READ_FAILED,
            TrFormat("File {1}: {2}.", {QuotedPath(index.m_path), SystemErrorText(error)}));
    }
    // No error but too few packets means that the file ended. In the example above the message
    // names packet firstPacket + 2.
    if (read < count) {
        return RightsFail(RIGHTS_E_TRUNCATED,
                          TrFormat("File {1}: it ends inside data packet {2}, at byte {3}: the "
                                   "file was cut short after it was opened.",
                                   {QuotedPath(index.m_path), std::to_string(firstPacket + read),
                                    std::to_string(at + got)}));
    }
    return S_OK;
}

// Decrypts nothing, so it suits the parts outside the packets; payload bytes read this way would
// still be encrypted.
HRESULT ReadProtectedBytes(const CProtectedFileIndex& index, std::uint64_t inputOffset,
                           std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    if (const int error = ReadAtOffset(index.m_fd.Get(), inputOffset, data, size, got);
        error != 0) {
        return RightsFail(
            RIGHTS_E_READ_FAILED,
            TrFormat("File {1}: {2}.", {QuotedPath(index.m_path), SystemErrorText(error)}));
    }
    // ReadAtOffset reports the end of the file as success, so the short count has to be caught
    // here.
    if (got < size) {
        return RightsFail(RIGHTS_E_TRUNCATED,
                          TrFormat("File {1}: it ends at byte {2}, before the {3} bytes it had "
                                   "when it was opened: the file was cut short after it was "
                                   "opened.",
                                   {QuotedPath(index.m_path), std::to_string(inputOffset + got),
                                    std::to_string(index.m_inputSize)}));
    }
    return S_OK;
}
