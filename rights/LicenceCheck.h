#pragma once
// The check a licence server makes before it issues a licence for a
// protected file's header: the header is signed by the publisher, it is the
// header of the content asked about, and the content key derived from the
// key seed and the header's key ID is the key the file was encrypted with.

#include <string_view>

#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/ProtectedHeader.h"
#include "rights/PublicKey.h"
#include "rights/RightsErrors.h"

// Verifies the header's signature with the publisher's public key, checks
// that its content ID equals requestedId (skipped when requestedId is
// empty), derives the content key from the seed and the header's key ID and
// checks it against the header's key checksum. Fails with the first refusal:
// RIGHTS_E_HEADER_INVALID for the signature, RIGHTS_E_KEY_ID_MISMATCH for
// another content ID, the key's statuses for the derivation and
// RIGHTS_E_KEY_MISMATCH for the checksum. On success contentKey holds the
// key; on failure it is empty.
[[nodiscard]] HRESULT CheckHeaderForLicence(const CProtectedHeader& header,
                                            const CPublicKey& publisherKey, const CKeySeed& seed,
                                            std::u16string_view requestedId,
                                            CContentKey& contentKey);
