/*
 * Runs the signature, content ID and key checks in turn and stops at the first failure, returning
 * its status.
 */
#include "rights/LicenceCheck.h"

#include "platform/text/Translate.h"

HRESULT CheckHeaderForLicence(const CProtectedHeader& header, const CPublicKey& publisherKey,
                              const CKeySeed& seed, std::u16string_view requestedId,
                              CContentKey& contentKey) {
    contentKey = CContentKey();
    // Comes first, so the content ID and key ID used below are already covered by the publisher's
    // signature.
    HRESULT status = header.Verify(publisherKey);
    if (FAILED(status)) {
        return status;
    }
    if (!requestedId.empty() && requestedId != header.ContentId()) {
        return RightsFail(RIGHTS_E_KEY_ID_MISMATCH,
                          Tr("The header is that of another content ID than the one asked "
                             "about."));
    }
    CContentKey key;
    status = CContentKey::Derive(seed, std::u16string_view(header.KeyId()), key);
    if (FAILED(status)) {
        return status;
    }
    status = header.VerifyKeyChecksum(key);
    if (FAILED(status)) {
        return status;
    }
    // Handed over only after the checksum has matched; a derived key that fails stays local.
    contentKey = key;
    return S_OK;
}
