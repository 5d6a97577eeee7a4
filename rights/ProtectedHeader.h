#pragma once
// A header read back from its text: what inspection, decryption and a
// licence server need. Parse is strict: the text must be exactly our
// structure for its version (white space between elements aside) within the
// format's limits, or it is refused with a message naming what is wrong.
// Reading is bounded in time and memory by the text's length, which is
// itself capped.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rights/ContentKey.h"
#include "rights/EcCurve.h"
#include "rights/PayloadCipher.h"
#include "rights/PublicKey.h"
#include "rights/RightsErrors.h"
#include "rights/SignatureScheme.h"

struct CHeaderAttribute {
    std::u16string name;
    std::u16string value;
};

class CProtectedHeader {
public:
    // Reads a header text (UTF-16; a leading byte-order mark is skipped).
    // Fails with RIGHTS_E_HEADER_INVALID, the detail naming what and where.
    [[nodiscard]] static HRESULT Parse(std::u16string_view text, CProtectedHeader& out);
    // Reads the data of an Extended Content Encryption Object: UTF-16LE
    // bytes, with or without the byte-order mark FF FE.
    [[nodiscard]] static HRESULT ParseObjectData(std::span<const std::uint8_t> data,
                                                 CProtectedHeader& out);

    // 1 or 2.
    unsigned Version() const { return m_version; }
    // The scheme of the signature (and of the named public key).
    ESignatureScheme Scheme() const { return m_publicKey.Scheme(); }
    const std::u16string& ContentId() const { return m_contentId; }
    const std::u16string& KeyId() const { return m_keyId; }
    const std::u16string& LicenceUrl() const { return m_licenceUrl; }
    // The attributes in the order they are written.
    const std::vector<CHeaderAttribute>& Attributes() const { return m_attributes; }
    // The value of an attribute, or null.
    const std::u16string* FindAttribute(std::u16string_view name) const;
    const std::array<std::uint8_t, CContentKey::kChecksumSize>& Checksum() const {
        return m_checksum;
    }
    // The signed payload nonce; version 2 only (HasNonce).
    bool HasNonce() const { return m_version >= 2; }
    const CPayloadCipher::CNonce& Nonce() const { return m_nonce; }
    // The signature: 64 bytes of Ed25519, or r ‖ s in 21 bytes each.
    const std::vector<std::uint8_t>& Signature() const { return m_signature; }
    // The public key the header names as its signer. It says who claims to
    // have signed; only Verify with a key the reader trusts proves it.
    const CPublicKey& NamedPublicKey() const { return m_publicKey; }
    // The UTF-16LE bytes of the <DATA> element as written: what is signed.
    const std::vector<std::uint8_t>& SignedBytes() const { return m_signedBytes; }

    // Checks the signature with a trusted public key. Fails with
    // RIGHTS_E_HEADER_INVALID, the detail saying which: the header names
    // another key (or a key of the other kind), or the signature does not
    // verify; a secp160r1 signature of a version-2 header must have the
    // lower s.
    [[nodiscard]] HRESULT Verify(const CPublicKey& trusted) const;
    // Checks that a content key matches the header's checksum
    // (RIGHTS_E_KEY_MISMATCH otherwise).
    [[nodiscard]] HRESULT VerifyKeyChecksum(const CContentKey& key) const;

private:
    friend class CHeaderParser;

    unsigned m_version = 0;
    std::u16string m_contentId;
    std::u16string m_keyId;
    std::u16string m_licenceUrl;
    std::vector<CHeaderAttribute> m_attributes;
    std::array<std::uint8_t, CContentKey::kChecksumSize> m_checksum{};
    CPayloadCipher::CNonce m_nonce{};
    std::vector<std::uint8_t> m_signature;
    CPublicKey m_publicKey;
    std::vector<std::uint8_t> m_signedBytes;
};

// The data of the Extended Content Encryption Object for a header text: the
// byte-order mark FF FE, then the text in UTF-16LE, no terminator.
std::vector<std::uint8_t> EncodeHeaderObjectData(std::u16string_view headerText);
