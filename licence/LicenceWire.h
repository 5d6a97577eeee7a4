#pragma once
// The licence as it travels: the licence a server signs for one device, the
// certificate by which the publisher vouches for the server's signing key,
// and the text forms both take on the wire. Both are a signed token,
//
//     base64url(payload) "." base64url(signature)
//
// where the payload is a JSON object in UTF-8 and the signature covers a
// context label, one zero byte and the payload's bytes exactly as they
// travel, so a verifier checks the bytes before it reads any JSON and never
// needs to rebuild them. base64url is RFC 4648's URL-safe alphabet without
// padding; a decoder takes only the canonical text (Base64UrlEncode and
// Base64UrlDecode, platform/text/Base64.h, which this header brings along for
// the wire's readers and writers).
//
// The licence is signed with the server's Ed25519 key; the certificate with
// the publisher's header signing key, whose fingerprint it names.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "licence/LicenceStatus.h"
#include "platform/text/Base64.h"
#include "rights/PublicKey.h"
#include "rights/SigningKey.h"

// The signature contexts (ASCII, followed by one zero byte, then the payload).
inline constexpr std::string_view kLicenceContext = "Pravoly licence v1";
inline constexpr std::string_view kCertificateContext = "Pravoly licence key certificate v1";
// The version both payloads carry.
inline constexpr int kLicenceFormatVersion = 1;
// The key-wrap algorithm a licence names.
inline constexpr std::string_view kKeyWrapAlgorithm = "X25519-HKDF-SHA256-A256GCM";
// Raw sizes on the wire.
inline constexpr std::size_t kX25519KeySize = 32;
inline constexpr std::size_t kWrapIvSize = 12;
inline constexpr std::size_t kWrappedKeySize = 32;  // 16 bytes of key, 16 of GCM tag
// The longest token a reader takes (a licence is well under 2 KiB).
inline constexpr std::size_t kMaxTokenLength = 16384;

// SHA-256 of bytes in lower-case hexadecimal (64 digits): how a device's
// public key and a publisher's public key are named.
[[nodiscard]] std::string KeyFingerprint(std::span<const std::uint8_t> bytes);
// The fingerprint of a publisher's key: of its encoded bytes (32 for
// Ed25519, the compressed point for secp160r1).
[[nodiscard]] std::string PublisherFingerprint(const CPublicKey& key);

// The content key wrapped to one device.
struct CWrappedKey {
    std::string m_algorithm;  // kKeyWrapAlgorithm
    std::array<std::uint8_t, kX25519KeySize> m_ephemeralKey{};
    std::array<std::uint8_t, kWrapIvSize> m_iv{};
    std::array<std::uint8_t, kWrappedKeySize> m_ciphertext{};  // ciphertext then tag
};

// What a licence says.
struct CLicenceBody {
    std::string m_licenceId;  // 32 lower-case hexadecimal digits
    std::string m_user;
    std::string m_contentId;  // the video ID, UTF-8
    std::string m_keyId;      // the header's key ID, UTF-8
    std::string m_device;     // KeyFingerprint of the device's X25519 public key
    std::string m_publisher;  // PublisherFingerprint of the publisher's key
    std::int64_t m_notBefore = 0;
    std::int64_t m_expiry = 0;  // the licence holds while notBefore <= now < expiry
    CWrappedKey m_key;
};

// What a certificate says: the publisher vouches that the licence signing
// key licenseKey speaks for it from notBefore until expiry.
struct CCertificateBody {
    std::array<std::uint8_t, 32> m_licenceKey{};  // an Ed25519 public key
    std::string m_publisher;                      // PublisherFingerprint
    std::int64_t m_notBefore = 0;
    std::int64_t m_expiry = 0;
};

// The payloads' JSON text (one line, members in the documented order).
[[nodiscard]] std::string LicencePayloadText(const CLicenceBody& body);
[[nodiscard]] std::string CertificatePayloadText(const CCertificateBody& body);
// Reads a payload; Malformed, naming the member, for anything but an object
// with every member of the right type and form.
[[nodiscard]] CLicenceStatus ParseLicencePayload(std::string_view text, CLicenceBody& body);
[[nodiscard]] CLicenceStatus ParseCertificatePayload(std::string_view text, CCertificateBody& body);

// The bytes a token's signature covers: context, a zero byte, payload.
[[nodiscard]] std::vector<std::uint8_t> SignedTokenBytes(std::string_view context,
                                                         std::string_view payload);
// Signs payload under context with key and gives the token.
[[nodiscard]] CLicenceStatus MakeSignedToken(std::string_view context, std::string_view payload,
                                             const CSigningKey& key, std::string& token);
// Splits a token into its payload text and signature bytes (nothing is
// verified yet); Malformed when it is not two canonical base64url parts.
[[nodiscard]] CLicenceStatus SplitSignedToken(std::string_view token, std::string& payload,
                                              std::vector<std::uint8_t>& signature);

// A certificate for licenseKey by the publisher's signing key, valid from
// notBefore until expiry.
[[nodiscard]] CLicenceStatus MakeLicenceKeyCertificate(const CSigningKey& publisherKey,
                                                       const CPublicKey& licenceKey,
                                                       std::int64_t notBefore, std::int64_t expiry,
                                                       std::string& token);
// Reads a certificate token and verifies it with the publisher's key: its
// signature, its publisher's fingerprint, and (when now is given, >= 0) that
// now lies in its validity. Fails with Malformed, WrongPublisher,
// BadSignature, NotYetValid or Expired.
[[nodiscard]] CLicenceStatus VerifyLicenceKeyCertificate(std::string_view token,
                                                         const CPublicKey& publisherKey,
                                                         std::int64_t now, CCertificateBody& body);
