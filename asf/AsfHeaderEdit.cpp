// CAsfHeader::WriteEdited: the header edit of a protected copy and of its
// reverse, written out in pieces without a second copy of the header.
//
// The kept children are copied in runs of adjacent objects, a staging block
// at a time; the few fields the edit changes (each stream's Flags, File
// Size, the Header Object's size and count) are patched into the block as
// it passes. Streams are recorded in file order, so the patches are met in
// order and the whole edit is one pass over the header.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "asf/AsfHeader.h"
#include "platform/text/Translate.h"

namespace {
constexpr std::size_t kObjectHead = 24;
constexpr std::size_t kHeaderHead = 30;
constexpr std::size_t kStageSize = 64u << 10;

// One field the edit overwrites: its place in the input header and its new
// bytes (at most 8).
struct CPatch {
    std::size_t m_offset = 0;
    std::size_t m_size = 0;
    std::array<std::uint8_t, 8> m_bytes{};
};

// The fields the edit overwrites, in order of offset, made one at a time:
// each stream's Flags and, where it falls among them, File Size.
class CPatchList {
public:
    CPatchList(const std::vector<CAsfStreamProperties>& streams, EAsfFlagEdit flagEdit,
               std::size_t fileSizeOffset, std::uint64_t fileSize)
        : m_streams(streams), m_flagEdit(flagEdit), m_fileSizeOffset(fileSizeOffset) {
        AsfStore64(m_fileSize.data(), fileSize);
        m_fileSizeIndex = static_cast<std::size_t>(
            std::partition_point(streams.begin(), streams.end(),
                                 [fileSizeOffset](const CAsfStreamProperties& sp) {
                                     return sp.m_flagsOffset < fileSizeOffset;
                                 }) -
            streams.begin());
    }

    std::size_t Size() const noexcept { return m_streams.size() + 1; }

    CPatch At(std::size_t i) const {
        CPatch patch;
        if (i == m_fileSizeIndex) {
            patch.m_offset = m_fileSizeOffset;
            patch.m_size = 8;
            patch.m_bytes = m_fileSize;
            return patch;
        }
        const CAsfStreamProperties& sp = m_streams[i < m_fileSizeIndex ? i : i - 1];
        std::uint16_t flags = sp.m_flags;
        if (m_flagEdit == EAsfFlagEdit::Set) {
            flags |= CAsfStreamProperties::kEncryptedFlag;
        } else if (m_flagEdit == EAsfFlagEdit::Clear) {
            flags &= static_cast<std::uint16_t>(~CAsfStreamProperties::kEncryptedFlag);
        }
        patch.m_offset = sp.m_flagsOffset;
        patch.m_size = 2;
        AsfStore16(patch.m_bytes.data(), flags);
        return patch;
    }

private:
    const std::vector<CAsfStreamProperties>& m_streams;
    EAsfFlagEdit m_flagEdit;
    std::size_t m_fileSizeOffset;
    std::array<std::uint8_t, 8> m_fileSize{};
    std::size_t m_fileSizeIndex = 0;
};

bool IsRemoved(const CAsfHeaderEdit& edit, const CAsfGuid& guid) {
    return std::find(edit.m_removeObjects.begin(), edit.m_removeObjects.end(), guid) !=
           edit.m_removeObjects.end();
}

// Copies ranges of the input header to sink through a staging block,
// applying the patches that fall inside; the patches are met in order.
class CRunWriter {
public:
    CRunWriter(const std::uint8_t* header, const CAsfHeaderSink& sink, const CPatchList& patches,
               const std::atomic<bool>* cancel)
        : m_header(header), m_sink(sink), m_patches(patches), m_cancel(cancel) {}

    // Copies [begin, end).
    CAsfStatus Copy(std::size_t begin, std::size_t end) {
        while (begin < end) {
            if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) {
                return CAsfStatus{
                    EAsfCode::Cancelled,
                    TrFormat("cancelled while writing the header, at header offset {1}",
                             {std::to_string(begin)})};
            }
            const std::size_t n = std::min(end - begin, kStageSize);
            std::memcpy(m_stage.data(), m_header + begin, n);
            // A patch may straddle two blocks; each byte lands in its own.
            while (m_next < m_patches.Size()) {
                const CPatch patch = m_patches.At(m_next);
                if (patch.m_offset >= begin + n) {
                    break;
                }
                for (std::size_t k = 0; k < patch.m_size; ++k) {
                    const std::size_t at = patch.m_offset + k;
                    if (at >= begin && at < begin + n) {
                        m_stage[at - begin] = patch.m_bytes[k];
                    }
                }
                if (patch.m_offset + patch.m_size > begin + n) {
                    break;  // the rest of it lies in the next block
                }
                ++m_next;
            }
            PRAVOLY_RETURN_IF_FAILED(m_sink(m_stage.data(), n));
            begin += n;
        }
        return {};
    }

private:
    const std::uint8_t* m_header;
    const CAsfHeaderSink& m_sink;
    const CPatchList& m_patches;
    const std::atomic<bool>* m_cancel;
    std::size_t m_next = 0;
    std::array<std::uint8_t, kStageSize> m_stage;
};
}  // namespace

CAsfStatus CAsfHeader::PlanEdit(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                                CAsfHeaderEditReport& report) const {
    if (m_bytes.empty()) {
        return CAsfStatus{EAsfCode::InvalidArgument, "no header has been parsed"};
    }
    for (const CAsfGuid& guid : edit.m_removeObjects) {
        if (guid == AsfGuids::kFileProperties || guid == AsfGuids::kStreamProperties ||
            guid == AsfGuids::kHeaderExtension) {
            return CAsfStatus{EAsfCode::InvalidArgument,
                              "the header edit may not remove the " + AsfGuidDescription(guid)};
        }
    }
    std::uint64_t appendedSize = 0;
    for (std::size_t i = 0; i < edit.m_appendObjects.size(); ++i) {
        const std::vector<std::uint8_t>& object = edit.m_appendObjects[i];
        if (object.size() < kObjectHead || AsfLoad64(object.data() + 16) != object.size()) {
            return CAsfStatus{EAsfCode::InvalidArgument,
                              "object " + std::to_string(i) +
                                  " to append is not one whole object (its size field must "
                                  "equal its length, at least 24)"};
        }
        appendedSize += object.size();
    }

    report = CAsfHeaderEditReport();
    report.m_inputHeaderSize = m_bytes.size();
    std::uint64_t removedSize = 0;
    if (!edit.m_removeObjects.empty()) {
        // Parse checked the walk: every size is at least 24 and fits.
        for (std::size_t pos = kHeaderHead; pos < m_bytes.size();) {
            const std::uint64_t size = AsfLoad64(m_bytes.data() + pos + 16);
            if (IsRemoved(edit, CAsfGuid::Read(m_bytes.data() + pos))) {
                ++report.m_removedObjects;
                removedSize += size;
            }
            pos += static_cast<std::size_t>(size);
        }
    }
    const std::uint64_t headerSize = m_bytes.size() - removedSize + appendedSize;
    if (headerSize > kMaxHeaderSize) {
        return CAsfStatus{EAsfCode::InvalidArgument,
                          TrFormat("the edited Header Object would be {1} bytes, more than the "
                                   "{2} accepted",
                                   {std::to_string(headerSize), std::to_string(kMaxHeaderSize)})};
    }
    report.m_outputHeaderSize = headerSize;
    report.m_outputSize = headerSize + bytesAfterHeader;
    bool seen[128] = {};
    for (const CAsfStreamProperties& sp : m_streams) {
        if (sp.IsEncrypted() && !seen[sp.StreamNumber()]) {
            seen[sp.StreamNumber()] = true;
            report.m_streamsFlaggedBefore.push_back(sp.StreamNumber());
        }
    }

    const CAsfFileProperties& fp = m_fileProperties;
    report.m_originalFileSize = fp.m_fileSize;
    switch (edit.m_fileSize) {
        case EAsfFileSizeEdit::Keep:
            report.m_newFileSize = fp.m_fileSize;
            break;
        case EAsfFileSizeEdit::SetToOutputSize:
            report.m_newFileSize = fp.IsBroadcast() ? fp.m_fileSize : report.m_outputSize;
            break;
        case EAsfFileSizeEdit::SetValue:
            report.m_newFileSize = edit.m_fileSizeValue;
            break;
        case EAsfFileSizeEdit::GrowByEdit:
            report.m_newFileSize = fp.m_fileSize;
            if (fp.IsBroadcast()) {
                break;
            }
            if (fp.m_fileSize + appendedSize < fp.m_fileSize) {
                return CAsfStatus{
                    EAsfCode::Corrupt,
                    TrFormat("File Properties Object, file size: {1} grown by the {2} bytes "
                             "added would not fit in 64 bits",
                             {std::to_string(fp.m_fileSize), std::to_string(appendedSize)})};
            }
            if (fp.m_fileSize + appendedSize < removedSize) {
                return CAsfStatus{
                    EAsfCode::Corrupt,
                    TrFormat("File Properties Object, file size: {1} is smaller than the {2} "
                             "bytes of the objects removed from the header",
                             {std::to_string(fp.m_fileSize), std::to_string(removedSize)})};
            }
            report.m_newFileSize = fp.m_fileSize + appendedSize - removedSize;
            break;
    }
    return {};
}

CAsfStatus CAsfHeader::WriteEdited(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                                   const CAsfHeaderSink& sink, CAsfHeaderEditReport& report,
                                   const std::atomic<bool>* cancel) const {
    PRAVOLY_RETURN_IF_FAILED(PlanEdit(edit, bytesAfterHeader, report));

    const CPatchList patches(m_streams, edit.m_encryptedFlag, m_fileProperties.m_offset + 40,
                             report.m_newFileSize);

    std::uint8_t head[kHeaderHead];
    std::memcpy(head, m_bytes.data(), kHeaderHead);
    const std::uint32_t count = m_objectCount +
                                static_cast<std::uint32_t>(edit.m_appendObjects.size()) -
                                static_cast<std::uint32_t>(report.m_removedObjects);
    AsfStore64(head + 16, report.m_outputHeaderSize);
    AsfStore32(head + 24, count);
    PRAVOLY_RETURN_IF_FAILED(sink(head, kHeaderHead));

    // Runs of adjacent kept children; a removed child ends a run. No patch
    // lies in a removed child, as those objects cannot be removed.
    auto writer = std::make_unique<CRunWriter>(m_bytes.data(), sink, patches, cancel);
    std::size_t runStart = kHeaderHead;
    std::size_t pos = kHeaderHead;
    if (!edit.m_removeObjects.empty()) {
        while (pos < m_bytes.size()) {
            const std::size_t size = static_cast<std::size_t>(AsfLoad64(m_bytes.data() + pos + 16));
            if (IsRemoved(edit, CAsfGuid::Read(m_bytes.data() + pos))) {
                PRAVOLY_RETURN_IF_FAILED(writer->Copy(runStart, pos));
                runStart = pos + size;
            }
            pos += size;
        }
    }
    PRAVOLY_RETURN_IF_FAILED(writer->Copy(runStart, m_bytes.size()));
    for (const std::vector<std::uint8_t>& object : edit.m_appendObjects) {
        PRAVOLY_RETURN_IF_FAILED(sink(object.data(), object.size()));
    }
    return {};
}

CAsfStatus CAsfHeader::BuildEdited(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                                   std::vector<std::uint8_t>& out,
                                   CAsfHeaderEditReport& report) const {
    out.clear();
    return WriteEdited(
        edit, bytesAfterHeader,
        [&out](const std::uint8_t* data, std::size_t size) -> CAsfStatus {
            out.insert(out.end(), data, data + size);
            return {};
        },
        report);
}
