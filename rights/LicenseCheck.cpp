/*
 * Checks a header's signature, its content ID and the key derived for it, reporting the first
 * failure as a CRightsStatus.
 */
#include "rights/LicenseCheck.h"

CRightsStatus CheckHeaderForLicense(const CProtectedHeader& header, const CPublicKey& publisherKey,
                                    const CKeySeed& seed, std::u16string_view requestedId,
                                    CContentKey& contentKey) {
    // Emptied up front, so every early return leaves the caller without a key.
    contentKey = CContentKey();
    CRightsStatus status = header.Verify(publisherKey);
    if (status.Failed()) {
        return status;
    }
    // An empty requestedId matches any header; otherwise the comparison is exact.
    if (!requestedId.empty() && requestedId != header.ContentId()) {
        return {RightsError::HeaderIdMismatch,
                "The header is that of another content ID than the one asked about."};
    }
    CContentKey key;
    status = CContentKey::Derive(seed, std::u16string_view(header.KeyId()), key);
    if (status.Failed()) {
        return status;
    }
    status = header.VerifyKeyChecksum(key);
    if (status.Failed()) {
        return status;
    }
    contentKey = key;
    return CRightsStatus::Ok();
}
