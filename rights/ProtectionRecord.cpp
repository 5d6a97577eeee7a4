#include "rights/ProtectionRecord.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kMagic[4] = {'P', 'R', 'V', '1'};

CRightsStatus Invalid(const std::string& why) {
    return {RightsError::RecordInvalid,
            "The file's protection record is not one this program wrote: " + why + "."};
}

}  // namespace

std::vector<std::uint8_t> CProtectionRecord::Encode() const {
    std::vector<std::uint8_t> data(kMagic, kMagic + 4);
    data.push_back(static_cast<std::uint8_t>(version & 0xFF));
    data.push_back(static_cast<std::uint8_t>(version >> 8));
    data.push_back(0);
    data.push_back(0);
    data.insert(data.end(), nonce.begin(), nonce.end());
    for (int i = 0; i < 8; ++i) {
        data.push_back(static_cast<std::uint8_t>(originalFileSize >> (8 * i)));
    }
    return data;
}

CRightsStatus CProtectionRecord::Parse(std::span<const std::uint8_t> data, CProtectionRecord& out) {
    out = CProtectionRecord();
    if (data.size() != kSize) {
        return Invalid("it has " + std::to_string(data.size()) + " bytes instead of " +
                       std::to_string(kSize));
    }
    if (!std::equal(kMagic, kMagic + 4, data.begin())) {
        return Invalid("it does not begin with \"PRV1\"");
    }
    const unsigned version = data[4] | (data[5] << 8);
    if (version != 1 && version != 2) {
        return Invalid("it is of version " + std::to_string(version) +
                       "; this program reads 1 and 2");
    }
    if (data[6] != 0 || data[7] != 0) {
        return Invalid("its reserved field is not zero");
    }
    CProtectionRecord record;
    record.version = static_cast<std::uint16_t>(version);
    std::copy(data.begin() + 8, data.begin() + 16, record.nonce.begin());
    for (int i = 0; i < 8; ++i) {
        record.originalFileSize |= static_cast<std::uint64_t>(data[16 + i]) << (8 * i);
    }
    out = record;
    return CRightsStatus::Ok();
}
