/*
 * Parses an ASF Header Object into typed records while keeping its raw bytes, and answers queries
 * from both. Either Parse overload checks the outer object, takes over the bytes and runs
 * ParseOwnBytes, which reserves space and walks the children; ReadChild sends each known child to
 * its reader, and a Header Extension Object leads back into the same walk one level down. Records
 * refer to the raw bytes by offset, so the later queries rely on a Parse that succeeded and on
 * bytes that have not changed since.
 */
#include "asf/AsfHeader.h"

#include <algorithm>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "platform/text/Translate.h"

namespace {
// Every ASF object starts with a 16-byte identifier and a 64-bit size that includes these 24
// bytes.
constexpr std::size_t kObjectHead = 24;
// The object head, a 32-bit child count at offset 24 and two more bytes; the first child starts
// here.
constexpr std::size_t kHeaderHead = 30;
// The last field read is 32 bits wide at offset 100, so it ends at 104.
constexpr std::size_t kFilePropertiesSize = 104;
// Object head 24, reserved identifier 16, reserved word 2 and data size 4; the data size therefore
// sits at offset 42.
constexpr std::size_t kHeaderExtensionFixed = 46;
constexpr std::size_t kExtendedStreamPropertiesFixed = 88;

// The leading space lets callers append the result directly to a name, or insert nothing between
// the two placeholders.
std::string At(std::size_t offset) {
    return TrFormat(" at header offset {1}", {std::to_string(offset)});
}
}  // namespace

bool CAsfProtectionState::IsProtected() const noexcept {
    return m_contentEncryption || m_extendedContentEncryption || m_digitalSignature ||
           m_advancedContentEncryption || !m_encryptedStreams.empty();
}

// Collects the findings first and joins them afterwards, so the separator appears only between two
// parts; a state without protection gives an empty string.
std::string CAsfProtectionState::Describe() const {
    std::vector<std::string> parts;
    if (m_contentEncryption) {
        parts.emplace_back(Tr("a Content Encryption Object"));
    }
    if (m_extendedContentEncryption) {
        parts.emplace_back(Tr("an Extended Content Encryption Object"));
    }
    if (m_digitalSignature) {
        parts.emplace_back(Tr("a Digital Signature Object"));
    }
    if (m_advancedContentEncryption) {
        parts.emplace_back(Tr("an Advanced Content Encryption Object"));
    }
    for (std::uint8_t stream : m_encryptedStreams) {
        parts.push_back(TrFormat("stream {1} flagged encrypted", {std::to_string(stream)}));
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : Tr(", ")) + parts[i];
    }
    return text;
}

// Checks the identifier first, so foreign data is reported as NotAsf even when it is short. The
// declared size is then compared with the bytes present before it is compared with the limit, so
// an oversized header that is also incomplete comes back as Truncated.
CAsfStatus CAsfHeader::Parse(const std::uint8_t* data, std::size_t size,
                             const std::atomic<bool>* cancel) {
    *this = CAsfHeader();
    if (size < 16 || CAsfGuid::Read(data) != AsfGuids::kHeader) {
        return CAsfStatus{EAsfCode::NotAsf,
                          Tr("the data does not start with an ASF Header Object")};
    }
    if (size < kHeaderHead) {
        return CAsfStatus{
            EAsfCode::Truncated,
            TrFormat("the Header Object is cut off after {1} bytes", {std::to_string(size)})};
    }
    const std::uint64_t declared = AsfLoad64(data + 16);
    if (declared < kHeaderHead) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("Header Object, object size: {1} is below the 30 bytes of its "
                                   "own fields",
                                   {std::to_string(declared)})};
    }
    if (declared > size) {
        return CAsfStatus{EAsfCode::Truncated,
                          TrFormat("the Header Object declares {1} bytes but only {2} are present",
                                   {std::to_string(declared), std::to_string(size)})};
    }
    if (declared > kMaxHeaderSize) {
        return CAsfStatus{EAsfCode::Unsupported,
                          TrFormat("the Header Object is {1} bytes, more than the {2} accepted",
                                   {std::to_string(declared), std::to_string(kMaxHeaderSize)})};
    }
    // Only the declared part is copied: with 600 bytes given and a declared size of 500, the last
    // 100 are ignored.
    m_bytes.assign(data, data + declared);
    m_cancel = cancel;
    return ParseOwnBytes();
}

// Adopts the caller's buffer without a copy when it holds exactly one Header Object of acceptable
// size; otherwise it falls back to the copying overload.
CAsfStatus CAsfHeader::Parse(std::vector<std::uint8_t>&& bytes, const std::atomic<bool>* cancel) {
    // The length test must come first, since it keeps the 8-byte load at offset 16 inside the
    // buffer.
    if (bytes.size() < kHeaderHead || AsfLoad64(bytes.data() + 16) != bytes.size() ||
        bytes.size() > kMaxHeaderSize) {
        // Not exactly one Header Object: let the checking path explain why.
        const std::vector<std::uint8_t> copy = std::move(bytes);
        // This can still succeed: a buffer with extra bytes after a complete header lands here and
        // is parsed without them.
        return Parse(copy.data(), copy.size(), cancel);
    }
    if (CAsfGuid::Read(bytes.data()) != AsfGuids::kHeader) {
        *this = CAsfHeader();
        return CAsfStatus{EAsfCode::NotAsf,
                          Tr("the data does not start with an ASF Header Object")};
    }
    *this = CAsfHeader();
    m_bytes = std::move(bytes);
    m_cancel = cancel;
    return ParseOwnBytes();
}

// Needs m_bytes to hold one whole header of at least 30 bytes, which both overloads ensure. After
// a failure the records read so far stay in place, so callers must go by the status before using
// any query.
CAsfStatus CAsfHeader::ParseOwnBytes() {
    // The stored count is only kept; the walk is driven by object sizes up to the end of the
    // bytes.
    m_objectCount = AsfLoad32(m_bytes.data() + 24);
    ReserveRecords();
    CAsfStatus status = ReadChildren(kHeaderHead, m_bytes.size(), false);
    // The flag belongs to the caller and may not outlive the call, so the pointer is dropped
    // before the status is looked at, on failure too.
    m_cancel = nullptr;
    if (!status.Ok()) {
        return status;
    }
    // Can be decided only after the whole walk, because the children may come in any order.
    if (!m_hasFileProperties) {
        return CAsfStatus{EAsfCode::Corrupt, Tr("the Header Object has no File Properties Object")};
    }
    // ReserveRecords does not count the extension systems, so this vector grew step by step and
    // may hold spare capacity.
    m_extensionSystems.shrink_to_fit();
    return {};
}

void CAsfHeader::ReserveRecords() {
    // A quick count before the real walk, so that a header of a million
    // streams allocates their records once instead of doubling its way
    // there. It stops at the first size the real walk will refuse.
    std::size_t streams = 0;
    std::size_t extended = 0;
    auto walk = [this](std::size_t begin, std::size_t end, auto&& visit) {
        // The size check below keeps pos at or before end, so the unsigned subtraction cannot
        // wrap; a size below 24 would otherwise let the loop stand still.
        for (std::size_t pos = begin; end - pos >= kObjectHead;) {
            const std::uint64_t size = AsfLoad64(m_bytes.data() + pos + 16);
            if (size < kObjectHead || size > end - pos) {
                break;
            }
            visit(CAsfGuid::Read(m_bytes.data() + pos), pos, static_cast<std::size_t>(size));
            pos += static_cast<std::size_t>(size);
        }
    };
    walk(kHeaderHead, m_bytes.size(), [&](const CAsfGuid& guid, std::size_t pos, std::size_t size) {
        if (guid == AsfGuids::kStreamProperties) {
            ++streams;
        } else if (guid == AsfGuids::kHeaderExtension && size >= kHeaderExtensionFixed) {
            // Offset 42 lies inside the object because its size was just checked to be at least
            // 46.
            const std::uint32_t dataSize = AsfLoad32(m_bytes.data() + pos + 42);
            // A data size that does not fit is merely passed over here; ReadHeaderExtension
            // reports it.
            if (dataSize <= size - kHeaderExtensionFixed) {
                const std::size_t begin = pos + kHeaderExtensionFixed;
                // Each may embed one Stream Properties Object.
                walk(begin, begin + dataSize, [&](const CAsfGuid& inner, std::size_t, std::size_t) {
                    extended += inner == AsfGuids::kExtendedStreamProperties;
                });
            }
        }
    });
    // An upper bound: 2 top-level streams and 3 extended records reserve 5 streams, although some
    // of the 3 may embed none.
    m_streams.reserve(streams + extended);
    m_extendedStreams.reserve(extended);
}

CAsfStatus CAsfHeader::CheckCancel(std::size_t offset) const {
    // Relaxed order is enough, since the flag is only polled and no other data is read on the
    // strength of it.
    if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) {
        return CAsfStatus{
            EAsfCode::Cancelled,
            TrFormat("cancelled while reading the header, at header offset {1} of {2}",
                     {std::to_string(offset), std::to_string(m_bytes.size())})};
    }
    return {};
}

// Walks the objects in [begin, end), offsets into m_bytes, for both the header and its extension.
// The recursion goes no deeper than one level, because ReadChild does not look for a Header
// Extension Object inside an extension.
CAsfStatus CAsfHeader::ReadChildren(std::size_t begin, std::size_t end, bool inExtension) {
    const char* parent = inExtension ? "Header Extension Object" : "Header Object";
    std::size_t pos = begin;
    while (pos < end) {
        const std::size_t remaining = end - pos;
        // Too few bytes for another object head. Checking this first keeps the identifier and size
        // loads below in bounds.
        if (remaining < kObjectHead) {
            if (inExtension) {
                // Carried as they stand; the extension's size is not changed.
                break;
            }
            return CAsfStatus{EAsfCode::Corrupt,
                              TrFormat("{1}: the last {2} bytes{3} are too short for an object",
                                       {parent, std::to_string(remaining), At(pos)})};
        }
        // Looks at the flag at every 4096th object only. The counter is a member, so objects
        // inside extensions count along with the top-level ones.
        if ((++m_objectsRead & 0xFFF) == 0) {
            PRAVOLY_RETURN_IF_FAILED(CheckCancel(pos));
        }
        CAsfObjectEntry entry;
        entry.m_guid = CAsfGuid::Read(m_bytes.data() + pos);
        const std::uint64_t size = AsfLoad64(m_bytes.data() + pos + 16);
        // Besides being malformed, a size of 0 would leave pos where it is and the loop would
        // never end.
        if (size < kObjectHead) {
            return CAsfStatus{EAsfCode::Corrupt, TrFormat("{1}{2}: object size {3} is below 24",
                                                          {AsfGuidDescription(entry.m_guid),
                                                           At(pos), std::to_string(size)})};
        }
        if (size > remaining) {
            return CAsfStatus{EAsfCode::Corrupt,
                              TrFormat("{1}{2}: object size {3} runs past the end of the {4} ({5} "
                                       "bytes left)",
                                       {AsfGuidDescription(entry.m_guid), At(pos),
                                        std::to_string(size), parent, std::to_string(remaining)})};
        }
        entry.m_offset = pos;
        // The conversion loses nothing, because size is at most remaining, itself a std::size_t.
        entry.m_size = static_cast<std::size_t>(size);
        PRAVOLY_RETURN_IF_FAILED(ReadChild(entry, inExtension));
        pos += entry.m_size;
    }
    return {};
}

// Routes one child whose size has already been checked against its parent. Identifiers it does not
// know succeed without a record and stay available in the raw bytes. Of repeated protection
// objects only the first is read and kept, whereas a second File Properties Object is an error.
CAsfStatus CAsfHeader::ReadChild(const CAsfObjectEntry& entry, bool inExtension) {
    const std::uint8_t* object = m_bytes.data() + entry.m_offset;
    const CAsfGuid& guid = entry.m_guid;
    // Which identifiers count depends on the level: an Advanced Content Encryption Object is
    // recorded only inside an extension, and the other protection objects only at the top level.
    if (inExtension) {
        if (guid == AsfGuids::kExtendedStreamProperties) {
            return ReadExtendedStreamProperties(entry);
        }
        if (guid == AsfGuids::kAdvancedContentEncryption && !m_advancedContentEncryption) {
            CAsfAdvancedContentEncryption ace;
            if (!CAsfAdvancedContentEncryption::Parse(object, entry.m_size, ace).Ok()) {
                // Its records are only informative: keep the raw body.
                ace = CAsfAdvancedContentEncryption();
                // The body starts after the 24-byte head. The object still counts as present, so
                // Protection reports it even when its records could not be read.
                ace.m_body.assign(object + kObjectHead, object + entry.m_size);
            }
            m_advancedContentEncryption = std::move(ace);
        }
        return {};
    }
    if (guid == AsfGuids::kFileProperties) {
        return ReadFileProperties(entry);
    }
    if (guid == AsfGuids::kStreamProperties) {
        return ReadStreamProperties(entry, false);
    }
    if (guid == AsfGuids::kHeaderExtension) {
        return ReadHeaderExtension(entry);
    }
    // Unlike the advanced object above, a malformed one of these three fails the whole parse.
    if (guid == AsfGuids::kContentEncryption && !m_contentEncryption) {
        CAsfContentEncryption ce;
        PRAVOLY_RETURN_IF_FAILED(CAsfContentEncryption::Parse(object, entry.m_size, ce));
        m_contentEncryption = std::move(ce);
    } else if (guid == AsfGuids::kExtendedContentEncryption && !m_extendedContentEncryption) {
        CAsfExtendedContentEncryption ece;
        PRAVOLY_RETURN_IF_FAILED(CAsfExtendedContentEncryption::Parse(object, entry.m_size, ece));
        m_extendedContentEncryption = std::move(ece);
    } else if (guid == AsfGuids::kDigitalSignature && !m_digitalSignature) {
        CAsfDigitalSignature ds;
        PRAVOLY_RETURN_IF_FAILED(CAsfDigitalSignature::Parse(object, entry.m_size, ds));
        m_digitalSignature = std::move(ds);
    }
    return {};
}

// Reads at fixed offsets without a CAsfByteReader, because the single check against 104 covers
// every load. A longer object is accepted and its extra bytes are ignored.
CAsfStatus CAsfHeader::ReadFileProperties(const CAsfObjectEntry& entry) {
    if (m_hasFileProperties) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("the Header Object holds a second File Properties Object{1}",
                                   {At(entry.m_offset)})};
    }
    if (entry.m_size < kFilePropertiesSize) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("File Properties Object{1}: object size {2} is below 104",
                                   {At(entry.m_offset), std::to_string(entry.m_size)})};
    }
    const std::uint8_t* p = m_bytes.data() + entry.m_offset;
    CAsfFileProperties& fp = m_fileProperties;
    fp.m_fileId = CAsfGuid::Read(p + 24);
    fp.m_fileSize = AsfLoad64(p + 40);
    fp.m_creationDate = AsfLoad64(p + 48);
    fp.m_dataPacketsCount = AsfLoad64(p + 56);
    fp.m_playDuration = AsfLoad64(p + 64);
    fp.m_sendDuration = AsfLoad64(p + 72);
    fp.m_preroll = AsfLoad64(p + 80);
    fp.m_flags = AsfLoad32(p + 88);
    fp.m_minPacketSize = AsfLoad32(p + 92);
    fp.m_maxPacketSize = AsfLoad32(p + 96);
    fp.m_maxBitrate = AsfLoad32(p + 100);
    fp.m_offset = entry.m_offset;
    m_hasFileProperties = true;
    return {};
}

// Reads a stream description either from a top-level child or, with embedded true, from inside an
// Extended Stream Properties Object. Both kinds end up in m_streams, so the same stream number can
// occur there more than once.
CAsfStatus CAsfHeader::ReadStreamProperties(const CAsfObjectEntry& entry, bool embedded) {
    CAsfByteReader reader(m_bytes.data() + entry.m_offset, entry.m_size, "Stream Properties Object",
                          entry.m_offset);
    CAsfStreamProperties sp;
    std::uint32_t reserved = 0;
    PRAVOLY_RETURN_IF_FAILED(reader.Skip(kObjectHead, "object header"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadGuid(sp.m_streamType, "stream type"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadGuid(sp.m_errorCorrectionType, "error correction type"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU64(sp.m_timeOffset, "time offset"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(sp.m_typeSpecificSize, "type-specific data length"));
    PRAVOLY_RETURN_IF_FAILED(
        reader.ReadU32(sp.m_errorCorrectionSize, "error correction data length"));
    // Taken just before the flags are read: 24 + 16 + 16 + 8 + 4 + 4 = 72, so an object at offset
    // 100 has its flags at 172. TypeSpecificData works from this position.
    sp.m_flagsOffset = static_cast<std::uint32_t>(entry.m_offset + reader.Position());
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(sp.m_flags, "flags"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(reserved, "reserved"));
    // Skipping proves that both variable parts lie within the object, which TypeSpecificData later
    // takes for granted.
    PRAVOLY_RETURN_IF_FAILED(reader.Skip(sp.m_typeSpecificSize, "type-specific data"));
    PRAVOLY_RETURN_IF_FAILED(reader.Skip(sp.m_errorCorrectionSize, "error correction data"));
    if (sp.StreamNumber() == 0) {
        return reader.Fail("flags", Tr("stream number 0 is not allowed"));
    }
    sp.m_offset = static_cast<std::uint32_t>(entry.m_offset);
    sp.m_embedded = embedded;
    // Added only once every check has passed, so the list never holds a half-read stream.
    m_streams.push_back(sp);
    return {};
}

// Steps over the two reserved fields without judging their values, then walks the children that
// the data size covers.
CAsfStatus CAsfHeader::ReadHeaderExtension(const CAsfObjectEntry& entry) {
    CAsfByteReader reader(m_bytes.data() + entry.m_offset, entry.m_size, "Header Extension Object",
                          entry.m_offset);
    CAsfGuid reserved1;
    std::uint16_t reserved2 = 0;
    std::uint32_t dataSize = 0;
    PRAVOLY_RETURN_IF_FAILED(reader.Skip(kObjectHead, "object header"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadGuid(reserved1, "reserved field 1"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(reserved2, "reserved field 2"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(dataSize, "header extension data size"));
    // A smaller data size is allowed: in a 100-byte object with 50 bytes of data the children
    // occupy 46 to 96 and the last 4 bytes are not walked.
    if (dataSize > reader.Remaining()) {
        return reader.Fail(
            "header extension data size",
            TrFormat("{1} bytes run past the end of the object ({2} left)",
                     {std::to_string(dataSize), std::to_string(reader.Remaining())}));
    }
    const std::size_t begin = entry.m_offset + kHeaderExtensionFixed;
    return ReadChildren(begin, begin + dataSize, true);
}

// Reads the fixed fields, passes over the stream names, collects the payload extension systems and
// finally reads an embedded Stream Properties Object if one follows. The order matters, since each
// variable part starts where the previous one ends.
CAsfStatus CAsfHeader::ReadExtendedStreamProperties(const CAsfObjectEntry& entry) {
    CAsfByteReader reader(m_bytes.data() + entry.m_offset, entry.m_size,
                          "Extended Stream Properties Object", entry.m_offset);
    CAsfExtendedStreamProperties esp;
    std::uint16_t languageIndex = 0;
    std::uint16_t nameCount = 0;
    std::uint16_t systemCount = 0;
    PRAVOLY_RETURN_IF_FAILED(reader.Skip(kObjectHead, "object header"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU64(esp.m_startTime, "start time"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU64(esp.m_endTime, "end time"));
    PRAVOLY_RETURN_IF_FAILED(reader.Skip(24, "bitrates and buffer sizes"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(esp.m_maxObjectSize, "maximum object size"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(esp.m_flags, "flags"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(esp.m_streamNumber, "stream number"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(languageIndex, "stream language ID index"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU64(esp.m_averageTimePerFrame, "average time per frame"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(nameCount, "stream name count"));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(systemCount, "payload extension system count"));
    // The fixed fields read so far: 24 + 8 + 8 + 24 + 4 + 4 + 2 + 2 + 8 + 2 + 2 = 88.
    static_assert(kExtendedStreamPropertiesFixed == 88);
    for (std::uint16_t i = 0; i < nameCount; ++i) {
        std::uint16_t nameLength = 0;
        // The language index is read only to move past it, so the variable from above is reused.
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(languageIndex, "stream name language ID index"));
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(nameLength, "stream name length"));
        PRAVOLY_RETURN_IF_FAILED(reader.Skip(nameLength, "stream name"));
    }
    // All records share one vector, and each keeps an index and a count, which stay valid when the
    // vector grows. With 5 systems already stored and 2 here, this record covers entries 5 and 6.
    esp.m_firstSystem = static_cast<std::uint32_t>(m_extensionSystems.size());
    esp.m_systemCount = systemCount;
    for (std::uint16_t i = 0; i < systemCount; ++i) {
        CAsfPayloadExtensionSystem system;
        PRAVOLY_RETURN_IF_FAILED(reader.ReadGuid(system.m_id, "extension system ID"));
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(system.m_dataSize, "extension data size"));
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(system.m_infoSize, "extension system info length"));
        // The info bytes are not kept, only their length.
        PRAVOLY_RETURN_IF_FAILED(reader.Skip(system.m_infoSize, "extension system info"));
        m_extensionSystems.push_back(system);
    }
    // The embedded object is optional, and other trailing bytes are ignored without an error. The
    // length test comes first so that the identifier and size can be read.
    if (reader.Remaining() >= kObjectHead &&
        CAsfGuid::Read(reader.Current()) == AsfGuids::kStreamProperties) {
        const std::uint64_t size = AsfLoad64(reader.Current() + 16);
        if (size < kObjectHead || size > reader.Remaining()) {
            return reader.Fail(
                "stream properties object",
                TrFormat("the embedded Stream Properties Object's size {1} does not "
                         "fit the {2} bytes left",
                         {std::to_string(size), std::to_string(reader.Remaining())}));
        }
        CAsfObjectEntry embedded;
        embedded.m_guid = AsfGuids::kStreamProperties;
        // Must be an offset into m_bytes, not into this object, because ReadStreamProperties
        // starts from m_bytes.data().
        embedded.m_offset = entry.m_offset + reader.Position();
        embedded.m_size = static_cast<std::size_t>(size);
        PRAVOLY_RETURN_IF_FAILED(ReadStreamProperties(embedded, true));
        esp.m_hasStreamProperties = true;
    }
    m_extendedStreams.push_back(esp);
    return {};
}

// Returns the first match in reading order when a number occurs twice, or nullptr when none does.
// The pointer leads into m_streams, so another Parse invalidates it.
const CAsfStreamProperties* CAsfHeader::FindStream(std::uint8_t number) const noexcept {
    for (const CAsfStreamProperties& sp : m_streams) {
        if (sp.StreamNumber() == number) {
            return &sp;
        }
    }
    return nullptr;
}

std::span<const std::uint8_t> CAsfHeader::TypeSpecificData(
    const CAsfStreamProperties& sp) const noexcept {
    // The data begins after the 2 bytes of flags and 4 reserved bytes: flags at 172 put it at 178.
    // The record must come from this header, and the span lasts only as long as m_bytes is
    // unchanged.
    return {m_bytes.data() + sp.m_flagsOffset + 6, sp.m_typeSpecificSize};
}

std::span<const CAsfPayloadExtensionSystem> CAsfHeader::ExtensionSystems(
    const CAsfExtendedStreamProperties& esp) const noexcept {
    // Only valid for a record of this header, since its index refers to this object's shared
    // vector.
    return {m_extensionSystems.data() + esp.m_firstSystem, esp.m_systemCount};
}

// Goes through the top-level objects in file order: a first child of 104 bytes at offset 30 puts
// the next at 134. A header without bytes visits nothing. The entry passed to visit is a local of
// the loop, so a visitor that wants to keep it must copy it.
void CAsfHeader::VisitChildren(const std::function<void(const CAsfObjectEntry&)>& visit) const {
    // The walk was checked by Parse: every size is at least 24 and fits.
    for (std::size_t pos = m_bytes.empty() ? 0 : kHeaderHead; pos < m_bytes.size();) {
        CAsfObjectEntry entry;
        entry.m_guid = CAsfGuid::Read(m_bytes.data() + pos);
        entry.m_offset = pos;
        entry.m_size = static_cast<std::size_t>(AsfLoad64(m_bytes.data() + pos + 16));
        visit(entry);
        pos += entry.m_size;
    }
}

std::vector<CAsfObjectEntry> CAsfHeader::Children() const {
    std::vector<CAsfObjectEntry> children;
    VisitChildren([&children](const CAsfObjectEntry& entry) { children.push_back(entry); });
    return children;
}

// Gathers the children of every Header Extension Object into one list, should there be several.
// Their offsets count from the start of the header, not of the extension.
std::vector<CAsfObjectEntry> CAsfHeader::ExtensionChildren() const {
    std::vector<CAsfObjectEntry> children;
    VisitChildren([&](const CAsfObjectEntry& extension) {
        if (extension.m_guid != AsfGuids::kHeaderExtension) {
            return;
        }
        const std::size_t begin = extension.m_offset + kHeaderExtensionFixed;
        // ReadHeaderExtension has already checked that this data size stays inside the object.
        const std::size_t end = begin + AsfLoad32(m_bytes.data() + extension.m_offset + 42);
        // Stops at a tail shorter than 24 bytes, the same tail that ReadChildren tolerates in an
        // extension.
        for (std::size_t pos = begin; end - pos >= kObjectHead;) {
            CAsfObjectEntry entry;
            entry.m_guid = CAsfGuid::Read(m_bytes.data() + pos);
            entry.m_offset = pos;
            entry.m_size = static_cast<std::size_t>(AsfLoad64(m_bytes.data() + pos + 16));
            children.push_back(entry);
            pos += entry.m_size;
        }
    });
    return children;
}

// Builds the state anew from the parsed records on each call. Encrypted streams are listed in the
// order in which they were read.
CAsfProtectionState CAsfHeader::Protection() const {
    CAsfProtectionState state;
    state.m_contentEncryption = m_contentEncryption.has_value();
    state.m_extendedContentEncryption = m_extendedContentEncryption.has_value();
    state.m_digitalSignature = m_digitalSignature.has_value();
    state.m_advancedContentEncryption = m_advancedContentEncryption.has_value();
    // ASF stream numbers have seven bits, so 128 flags cover them. They keep a stream that is
    // described both at the top level and in an embedded object from being listed twice.
    bool seen[128] = {};
    for (const CAsfStreamProperties& sp : m_streams) {
        if (sp.IsEncrypted() && !seen[sp.StreamNumber()]) {
            seen[sp.StreamNumber()] = true;
            state.m_encryptedStreams.push_back(sp.StreamNumber());
        }
    }
    return state;
}
