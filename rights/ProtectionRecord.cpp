/*
 * Writes and reads the protection record as a fixed sequence: four magic bytes, a two-byte
 * version, two zero bytes, the nonce, and the original file size in eight bytes. Numbers are
 * stored low byte first, whatever the machine's own order. Encode and Parse must change together,
 * since Parse finds each part by a fixed offset.
 */
#include "rights/ProtectionRecord.h"

#include <algorithm>

#include "platform/text/Translate.h"

namespace {

constexpr std::uint8_t kMagic[4] = {'P', 'R', 'V', '1'};

HRESULT Invalid(std::string_view why) {
    return RightsFail(
        RIGHTS_E_RECORD_INVALID,
        TrFormat("The file's protection record is not one this program wrote: {1}.", {why}));
}

}  // namespace

std::vector<std::uint8_t> CProtectionRecord::Encode() const {
    std::vector<std::uint8_t> data(kMagic, kMagic + 4);
    // Version 2 is written as 02 00, followed by the two reserved zero bytes that Parse insists
    // on.
    data.push_back(static_cast<std::uint8_t>(version & 0xFF));
    data.push_back(static_cast<std::uint8_t>(version >> 8));
    data.push_back(0);
    data.push_back(0);
    data.insert(data.end(), nonce.begin(), nonce.end());
    for (int i = 0; i < 8; ++i) {
        // Byte i holds bits 8i to 8i+7: a size of 258 is written as 02 01 and six zeros.
        data.push_back(static_cast<std::uint8_t>(originalFileSize >> (8 * i)));
    }
    return data;
}

HRESULT CProtectionRecord::Parse(std::span<const std::uint8_t> data, CProtectionRecord& out) {
    out = CProtectionRecord();
    // An exact length is required before anything is read, as the steps below index up to byte 23
    // without further tests.
    if (data.size() != kSize) {
        return Invalid(TrFormat("it has {1} bytes instead of {2}",
                                {std::to_string(data.size()), std::to_string(kSize)}));
    }
    if (!std::equal(kMagic, kMagic + 4, data.begin())) {
        return Invalid(Tr("it does not begin with \"PRV1\""));
    }
    const unsigned version = data[4] | (data[5] << 8);
    if (version != 1 && version != 2) {
        return Invalid(TrFormat("it is of version {1}; this program reads 1 and 2",
                                {std::to_string(version)}));
    }
    if (data[6] != 0 || data[7] != 0) {
        return Invalid(Tr("its reserved field is not zero"));
    }
    CProtectionRecord record;
    record.version = static_cast<std::uint16_t>(version);
    std::copy(data.begin() + 8, data.begin() + 16, record.nonce.begin());
    // Each byte is widened to 64 bits before the shift, because shifting an int by 32 or more is
    // undefined.
    for (int i = 0; i < 8; ++i) {
        record.originalFileSize |= static_cast<std::uint64_t>(data[16 + i]) << (8 * i);
    }
    // Assigned only after every check, so a refused record leaves out at its defaults, not half
    // filled.
    out = record;
    return S_OK;
}
