#pragma once
// CAsfHeader: the ASF Header Object of one file, parsed from its bytes and
// kept byte for byte, and the header edit that protection and its reverse
// apply to it.
//
// The header loop reads each child's identifier and size, rejects a size
// below 24 or past the end of the Header Object, hands each known object to
// one short reader and always continues at start + size; objects it does not
// know are kept as raw bytes. The same walk runs inside the Header Extension
// Object.
//
// Parsing and editing take time and memory in proportion to the header's
// size: the bytes are held once, objects nobody needs leave no record, each
// stream leaves a small fixed-size one, and the edited header is written out
// in pieces rather than built as a second copy.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "asf/AsfGuid.h"
#include "asf/AsfProtectionObjects.h"
#include "asf/AsfStatus.h"

// One object inside the header: identifier, and where its bytes lie in the
// Header Object (offset from the Header Object's first byte, whole size).
struct CAsfObjectEntry {
    CAsfGuid m_guid;
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
};

// ASF File Properties Object.
struct CAsfFileProperties {
    CAsfGuid m_fileId;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_creationDate = 0;
    std::uint64_t m_dataPacketsCount = 0;
    std::uint64_t m_playDuration = 0;  // 100-ns units, preroll included
    std::uint64_t m_sendDuration = 0;  // 100-ns units
    std::uint64_t m_preroll = 0;       // ms
    std::uint32_t m_flags = 0;
    std::uint32_t m_minPacketSize = 0;
    std::uint32_t m_maxPacketSize = 0;
    std::uint32_t m_maxBitrate = 0;
    std::size_t m_offset = 0;  // of the object within the Header Object

    // Flags bit 0: the file is a broadcast; size, count and durations are invalid.
    bool IsBroadcast() const noexcept { return (m_flags & 0x1) != 0; }
};

// ASF Stream Properties Object, a Header Object child or embedded in an
// Extended Stream Properties Object. Its two data blocks stay in the
// header's bytes (CAsfHeader::TypeSpecificData).
struct CAsfStreamProperties {
    static constexpr std::uint16_t kEncryptedFlag = 0x8000;

    CAsfGuid m_streamType;
    CAsfGuid m_errorCorrectionType;
    std::uint64_t m_timeOffset = 0;
    std::uint32_t m_offset = 0;       // of the object within the Header Object
    std::uint32_t m_flagsOffset = 0;  // of Flags within the Header Object
    std::uint32_t m_typeSpecificSize = 0;
    std::uint32_t m_errorCorrectionSize = 0;
    std::uint16_t m_flags = 0;
    bool m_embedded = false;  // inside an Extended Stream Properties Object

    // Flags bits 0-6.
    std::uint8_t StreamNumber() const noexcept { return m_flags & 0x7F; }
    // Flags bit 15, "encrypted content".
    bool IsEncrypted() const noexcept { return (m_flags & kEncryptedFlag) != 0; }
};

// One payload extension system of an Extended Stream Properties Object.
struct CAsfPayloadExtensionSystem {
    CAsfGuid m_id;
    std::uint16_t m_dataSize = 0;  // 0xFFFF: each payload carries a WORD length
    std::uint32_t m_infoSize = 0;
};

// ASF Extended Stream Properties Object (a Header Extension child).
struct CAsfExtendedStreamProperties {
    std::uint64_t m_startTime = 0;
    std::uint64_t m_endTime = 0;
    std::uint32_t m_maxObjectSize = 0;
    std::uint32_t m_flags = 0;
    std::uint16_t m_streamNumber = 0;
    std::uint64_t m_averageTimePerFrame = 0;
    // Its payload extension systems: CAsfHeader::ExtensionSystems.
    std::uint32_t m_firstSystem = 0;
    std::uint16_t m_systemCount = 0;
    bool m_hasStreamProperties = false;  // an embedded Stream Properties Object follows
};

// What in a header marks a file as already protected.
struct CAsfProtectionState {
    bool m_contentEncryption = false;
    bool m_extendedContentEncryption = false;
    bool m_digitalSignature = false;
    bool m_advancedContentEncryption = false;
    std::vector<std::uint8_t> m_encryptedStreams;  // stream numbers flagged encrypted, each once

    // Whether any of the above is present.
    bool IsProtected() const noexcept;
    // Plain words listing what was found ("a Content Encryption Object,
    // stream 2 flagged encrypted"); empty when nothing was.
    std::string Describe() const;
};

// How a header edit treats the encrypted-content flag of every Stream
// Properties Object (top-level and embedded alike).
enum class EAsfFlagEdit { Keep, Set, Clear };

// How a header edit fills File Properties' File Size.
enum class EAsfFileSizeEdit {
    Keep,             // leave the input's value
    SetToOutputSize,  // the output's real size; the input's value is kept for broadcasts
    SetValue,         // m_fileSizeValue (to restore a recorded original)
    // The input's value plus the bytes the edit appends minus the bytes of
    // the objects it removes, so an edit and its reverse restore the value
    // exactly whatever it was; the input's value is kept for broadcasts. A
    // result that would leave 0..2^64-1 is refused (Corrupt, "file size").
    GrowByEdit,
};

// The changes a rewrite makes to the header.
struct CAsfHeaderEdit {
    // Whole objects (identifier, size, body) added after the last child,
    // in this order; each object's size field must equal its length.
    std::vector<std::vector<std::uint8_t>> m_appendObjects;
    // Identifiers of Header Object children to drop (all instances).
    // File Properties, Stream Properties and Header Extension cannot be dropped.
    std::vector<CAsfGuid> m_removeObjects;
    EAsfFlagEdit m_encryptedFlag = EAsfFlagEdit::Keep;
    EAsfFileSizeEdit m_fileSize = EAsfFileSizeEdit::Keep;
    std::uint64_t m_fileSizeValue = 0;
};

// What a header edit did.
struct CAsfHeaderEditReport {
    std::uint64_t m_inputHeaderSize = 0;
    std::uint64_t m_outputHeaderSize = 0;
    std::uint64_t m_originalFileSize = 0;  // the input's File Size field
    std::uint64_t m_newFileSize = 0;       // the output's File Size field
    std::uint64_t m_outputSize = 0;        // output header + bytes after the header
    std::size_t m_removedObjects = 0;
    // Stream numbers that had 0x8000 before the edit, each once, in file order.
    std::vector<std::uint8_t> m_streamsFlaggedBefore;
};

// Receives the edited header piece by piece, in order; a failure stops the
// edit and is passed up.
using CAsfHeaderSink = std::function<CAsfStatus(const std::uint8_t* data, std::size_t size)>;

class CAsfHeader {
public:
    // The largest Header Object accepted; larger ones are Unsupported, so a
    // size field read from a file never decides an allocation alone.
    static constexpr std::uint64_t kMaxHeaderSize = 64ull << 20;
    // The largest packet size accepted.
    static constexpr std::uint32_t kMaxPacketSize = 16u << 20;

    // Parses a whole Header Object (identifier, size, children) and keeps a
    // copy of its bytes. Requires exactly one File Properties Object with
    // equal minimum and maximum packet sizes. When cancel reads true the
    // parse stops with Cancelled (it is checked every few thousand objects).
    CAsfStatus Parse(const std::uint8_t* data, std::size_t size,
                     const std::atomic<bool>* cancel = nullptr);

    // The same, taking over the bytes of exactly one Header Object.
    CAsfStatus Parse(std::vector<std::uint8_t>&& bytes, const std::atomic<bool>* cancel = nullptr);

    // The Header Object's bytes as parsed.
    const std::vector<std::uint8_t>& Bytes() const noexcept { return m_bytes; }
    // The Header Object's count of children, as stored.
    std::uint32_t ObjectCount() const noexcept { return m_objectCount; }
    // The Header Object's children in file order (listed afresh at each call).
    std::vector<CAsfObjectEntry> Children() const;
    // The children of every Header Extension Object in file order (listed
    // afresh at each call).
    std::vector<CAsfObjectEntry> ExtensionChildren() const;
    // Calls visit for each of the Header Object's children in file order,
    // without listing them.
    void VisitChildren(const std::function<void(const CAsfObjectEntry&)>& visit) const;
    // The File Properties Object (always present after a successful Parse).
    const CAsfFileProperties& FileProperties() const noexcept { return m_fileProperties; }
    // Every Stream Properties Object (top-level or embedded) in file order.
    const std::vector<CAsfStreamProperties>& Streams() const noexcept { return m_streams; }
    // Every Extended Stream Properties Object in file order.
    const std::vector<CAsfExtendedStreamProperties>& ExtendedStreams() const noexcept {
        return m_extendedStreams;
    }
    // The stream with this number, or nullptr.
    const CAsfStreamProperties* FindStream(std::uint8_t number) const noexcept;
    // A stream's Type-Specific Data.
    std::span<const std::uint8_t> TypeSpecificData(const CAsfStreamProperties& sp) const noexcept;
    // The payload extension systems of an Extended Stream Properties Object.
    std::span<const CAsfPayloadExtensionSystem> ExtensionSystems(
        const CAsfExtendedStreamProperties& esp) const noexcept;

    // The protection objects, when present (the first of each kind).
    const std::optional<CAsfContentEncryption>& ContentEncryption() const noexcept {
        return m_contentEncryption;
    }
    const std::optional<CAsfExtendedContentEncryption>& ExtendedContentEncryption() const noexcept {
        return m_extendedContentEncryption;
    }
    // What marks this file as already protected.
    CAsfProtectionState Protection() const;

    // Writes the edited Header Object to sink, in pieces. bytesAfterHeader
    // is the input's size minus this header's size (the Data Object and what
    // follows, unchanged); it decides the output size. The object count
    // changes by the number of objects added minus those removed (modulo
    // 2^32, so an edit and its reverse restore it exactly); everything not
    // named by the edit is copied unchanged. An edited header larger than
    // kMaxHeaderSize is refused, since it could not be read back. Every check
    // is made, and report filled, before sink is first called. When cancel
    // reads true the edit stops with Cancelled.
    CAsfStatus WriteEdited(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                           const CAsfHeaderSink& sink, CAsfHeaderEditReport& report,
                           const std::atomic<bool>* cancel = nullptr) const;

    // The same edit, built into out.
    CAsfStatus BuildEdited(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                           std::vector<std::uint8_t>& out, CAsfHeaderEditReport& report) const;

private:
    CAsfStatus ParseOwnBytes();
    void ReserveRecords();
    CAsfStatus ReadChildren(std::size_t begin, std::size_t end, bool inExtension);
    CAsfStatus ReadChild(const CAsfObjectEntry& entry, bool inExtension);
    CAsfStatus CheckCancel(std::size_t offset) const;
    CAsfStatus PlanEdit(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                        CAsfHeaderEditReport& report) const;
    CAsfStatus ReadFileProperties(const CAsfObjectEntry& entry);
    CAsfStatus ReadStreamProperties(const CAsfObjectEntry& entry, bool embedded);
    CAsfStatus ReadHeaderExtension(const CAsfObjectEntry& entry);
    CAsfStatus ReadExtendedStreamProperties(const CAsfObjectEntry& entry);

    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_objectCount = 0;
    bool m_hasFileProperties = false;
    CAsfFileProperties m_fileProperties;
    std::vector<CAsfStreamProperties> m_streams;
    std::vector<CAsfExtendedStreamProperties> m_extendedStreams;
    std::vector<CAsfPayloadExtensionSystem> m_extensionSystems;
    const std::atomic<bool>* m_cancel = nullptr;  // during Parse only
    std::size_t m_objectsRead = 0;                // during Parse only
    std::optional<CAsfContentEncryption> m_contentEncryption;
    std::optional<CAsfExtendedContentEncryption> m_extendedContentEncryption;
    std::optional<CAsfDigitalSignature> m_digitalSignature;
    std::optional<CAsfAdvancedContentEncryption> m_advancedContentEncryption;
};
