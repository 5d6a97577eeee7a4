// CAsfHeader::BuildEdited: the header edit of a protected copy and of its
// reverse.

#include <algorithm>
#include <utility>

#include "AsfBytes.h"
#include "AsfGuids.h"
#include "AsfHeader.h"

namespace {
constexpr std::size_t kObjectHead = 24;
constexpr std::size_t kHeaderHead = 30;
}  // namespace

CAsfStatus CAsfHeader::BuildEdited(const CAsfHeaderEdit& edit, std::uint64_t bytesAfterHeader,
                                   std::vector<std::uint8_t>& out,
                                   CAsfHeaderEditReport& report) const {
    if (m_bytes.empty()) {
        return CAsfStatus(EAsfCode::InvalidArgument, "no header has been parsed");
    }
    for (const CAsfGuid& guid : edit.m_removeObjects) {
        if (guid == AsfGuids::kFileProperties || guid == AsfGuids::kStreamProperties ||
            guid == AsfGuids::kHeaderExtension) {
            return CAsfStatus(EAsfCode::InvalidArgument,
                              "the header edit may not remove the " + AsfGuidDescription(guid),
                              "remove objects");
        }
    }
    std::uint64_t appendedSize = 0;
    for (std::size_t i = 0; i < edit.m_appendObjects.size(); ++i) {
        const std::vector<std::uint8_t>& object = edit.m_appendObjects[i];
        if (object.size() < kObjectHead || AsfLoad64(object.data() + 16) != object.size()) {
            return CAsfStatus(EAsfCode::InvalidArgument,
                              "object " + std::to_string(i) +
                                  " to append is not one whole object (its size field must "
                                  "equal its length, at least 24)",
                              "append objects");
        }
        appendedSize += object.size();
    }

    report = CAsfHeaderEditReport();
    report.m_inputHeaderSize = m_bytes.size();
    auto removed = [&edit](const CAsfObjectEntry& entry) {
        return std::find(edit.m_removeObjects.begin(), edit.m_removeObjects.end(), entry.m_guid) !=
               edit.m_removeObjects.end();
    };
    std::uint64_t headerSize = kHeaderHead + appendedSize;
    for (const CAsfObjectEntry& entry : m_children) {
        if (removed(entry)) {
            ++report.m_removedObjects;
        } else {
            headerSize += entry.m_size;
        }
    }
    if (headerSize > kMaxHeaderSize) {
        return CAsfStatus(EAsfCode::InvalidArgument,
                          "the edited Header Object would be " + std::to_string(headerSize) +
                              " bytes, more than the " + std::to_string(kMaxHeaderSize) +
                              " accepted",
                          "append objects");
    }
    report.m_outputHeaderSize = headerSize;
    report.m_outputSize = headerSize + bytesAfterHeader;

    // Copy the kept children, noting how far each moved (by the removed
    // children before it), then patch the fields inside them.
    out.clear();
    out.reserve(static_cast<std::size_t>(headerSize));
    out.insert(out.end(), m_bytes.begin(), m_bytes.begin() + kHeaderHead);
    std::vector<std::pair<std::size_t, std::size_t>> moved;  // (old end, bytes removed before)
    std::size_t removedBytes = 0;
    for (const CAsfObjectEntry& entry : m_children) {
        if (removed(entry)) {
            removedBytes += entry.m_size;
            continue;
        }
        out.insert(out.end(), m_bytes.begin() + static_cast<std::ptrdiff_t>(entry.m_offset),
                   m_bytes.begin() + static_cast<std::ptrdiff_t>(entry.m_offset + entry.m_size));
        moved.emplace_back(entry.m_offset + entry.m_size, removedBytes);
    }
    auto newOffset = [&moved](std::size_t offset) {
        for (const auto& [end, shift] : moved) {
            if (offset < end) {
                return offset - shift;
            }
        }
        return offset;
    };
    for (const std::vector<std::uint8_t>& object : edit.m_appendObjects) {
        out.insert(out.end(), object.begin(), object.end());
    }

    for (const CAsfStreamProperties& sp : m_streams) {
        std::uint16_t flags = sp.m_flags;
        if (sp.IsEncrypted()) {
            report.m_streamsFlaggedBefore.push_back(sp.StreamNumber());
        }
        if (edit.m_encryptedFlag == EAsfFlagEdit::Set) {
            flags |= CAsfStreamProperties::kEncryptedFlag;
        } else if (edit.m_encryptedFlag == EAsfFlagEdit::Clear) {
            flags &= static_cast<std::uint16_t>(~CAsfStreamProperties::kEncryptedFlag);
        }
        AsfStore16(out.data() + newOffset(sp.m_flagsOffset), flags);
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
    }
    AsfStore64(out.data() + newOffset(fp.m_offset) + 40, report.m_newFileSize);

    const std::uint32_t count = m_objectCount +
                                static_cast<std::uint32_t>(edit.m_appendObjects.size()) -
                                static_cast<std::uint32_t>(report.m_removedObjects);
    AsfStore64(out.data() + 16, headerSize);
    AsfStore32(out.data() + 24, count);
    return {};
}
