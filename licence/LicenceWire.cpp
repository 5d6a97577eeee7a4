// The licence's and the certificate's wire forms.

#include "licence/LicenceWire.h"

#include <openssl/sha.h>

#include <algorithm>

#include "platform/json/JsonWriter.h"
#include "platform/text/Base64.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

namespace {

// Turns licence and certificate bodies into signed tokens and back. On the way out a body becomes
// JSON text, SignedTokenBytes prefixes the context, and MakeSignedToken signs that and joins
// payload and signature. On the way in the order is split, verify, parse, so that JSON is read
// from bytes whose signature has been checked. The certificate's functions here run that whole
// path, while a licence's caller must verify the signature itself between SplitSignedToken and
// ParseLicencePayload. Writers and parsers share member names, which have to change together.
bool IsLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Names the faulty member but leaves out its value, which keeps key material out of the detail.
CLicenceStatus MemberFault(const char* what, const char* member) {
    return LicenceFail(
        ELicenceCode::Malformed,
        TrFormat("The {1}'s member \"{2}\" is missing or not of its form.", {what, member}));
}

// Readers of one member each; false when it is missing or of another type.
bool GetText(const nlohmann::json& object, const char* member, std::string& out) {
    // The type is tested before get, which would throw on a value that is not a string. On failure
    // out keeps what it held.
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

bool GetTime(const nlohmann::json& object, const char* member, std::int64_t& out) {
    const auto found = object.find(member);
    if (found == object.end() || !found->is_number_integer()) {
        return false;
    }
    // An unsigned number too large for 64 signed bits wraps to a negative one, so the range test
    // refuses it too: 9223372036854775808 becomes the lowest int64 value. Fractions, and 1.0 as
    // well, were refused above as not integers.
    out = found->get<std::int64_t>();
    return out >= 0;
}

// N comes from the target array, so the field's type sets the length demanded: a 12-byte IV must
// decode to exactly 12 bytes. out is written after that test and is untouched on failure.
template <std::size_t N>
bool GetBytes(const nlohmann::json& object, const char* member, std::array<std::uint8_t, N>& out) {
    std::string text;
    std::vector<std::uint8_t> bytes;
    if (!GetText(object, member, text) || !Base64UrlDecode(text, bytes) || bytes.size() != N) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

bool ParseObject(std::string_view text, nlohmann::json& object) {
    // The last argument turns exceptions off, so bad JSON gives a discarded value instead of a
    // throw. Valid JSON that is no object, such as [1], is refused by the second test.
    object = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    return !object.is_discarded() && object.is_object();
}

// Compares in 64 bits; read as a 32-bit int, 4294967297 would be cut to 1 and pass for version 1.
bool HasVersion(const nlohmann::json& object) {
    const auto found = object.find("version");
    return found != object.end() && found->is_number_integer() &&
           found->get<std::int64_t>() == kLicenceFormatVersion;
}

}  // namespace

// The 32 digest bytes give 64 digits, the length the parsers demand of the device and publisher
// members.
std::string KeyFingerprint(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return HexText(digest);
}

std::string PublisherFingerprint(const CPublicKey& key) {
    return KeyFingerprint(key.Encoded());
}

// Byte fields go out as base64url, since JSON has no binary type: 32 bytes take 43 characters and
// the 12-byte IV takes 16. The wire spells licenseId with an s, unlike the C++ names, and the
// parser looks it up in that spelling.
std::string LicencePayloadText(const CLicenceBody& body) {
    nlohmann::ordered_json key;
    key["alg"] = body.m_key.m_algorithm;
    key["epk"] = Base64UrlEncode(body.m_key.m_ephemeralKey);
    key["iv"] = Base64UrlEncode(body.m_key.m_iv);
    key["ct"] = Base64UrlEncode(body.m_key.m_ciphertext);
    nlohmann::ordered_json json;
    json["version"] = kLicenceFormatVersion;
    json["licenseId"] = body.m_licenceId;
    json["user"] = body.m_user;
    json["contentId"] = body.m_contentId;
    json["keyId"] = body.m_keyId;
    json["device"] = body.m_device;
    json["publisher"] = body.m_publisher;
    json["notBefore"] = body.m_notBefore;
    json["expiry"] = body.m_expiry;
    json["key"] = key;
    return JsonText(json);
}

std::string CertificatePayloadText(const CCertificateBody& body) {
    nlohmann::ordered_json json;
    json["version"] = kLicenceFormatVersion;
    json["licenseKey"] = Base64UrlEncode(body.m_licenceKey);
    json["publisher"] = body.m_publisher;
    json["notBefore"] = body.m_notBefore;
    json["expiry"] = body.m_expiry;
    return JsonText(json);
}

namespace {

// The members both payloads share: the publisher's fingerprint and the
// validity, notBefore before expiry.
CLicenceStatus ReadPublisherAndValidity(const nlohmann::json& json, const char* what,
                                        std::string& publisher, std::int64_t& notBefore,
                                        std::int64_t& expiry) {
    if (!GetText(json, "publisher", publisher) || !IsLowerHex(publisher, 64)) {
        return MemberFault(what, "publisher");
    }
    if (!GetTime(json, "notBefore", notBefore)) {
        return MemberFault(what, "notBefore");
    }
    // An expiry equal to notBefore is refused too, because no time would satisfy notBefore <= now
    // < expiry. The fault is put on expiry, as notBefore has already been accepted by itself.
    if (!GetTime(json, "expiry", expiry) || expiry <= notBefore) {
        return MemberFault(what, "expiry");
    }
    return {};
}

}  // namespace

// Stops at the first faulty member, leaving in body what was read up to then, so a caller must
// discard body unless the status is Ok. Members that are not looked up here are ignored.
CLicenceStatus ParseLicencePayload(std::string_view text, CLicenceBody& body) {
    const char* const what = N_("licence");
    body = CLicenceBody();
    nlohmann::json json;
    if (!ParseObject(text, json)) {
        return LicenceFail(ELicenceCode::Malformed, Tr("The licence is not a JSON object."));
    }
    if (!HasVersion(json)) {
        return MemberFault(what, "version");
    }
    if (!GetText(json, "licenseId", body.m_licenceId) || !IsLowerHex(body.m_licenceId, 32)) {
        return MemberFault(what, "licenseId");
    }
    // User, content ID and key ID are free text and need just be non-empty; whether the IDs fit
    // the file is for VerifyLicence to decide.
    if (!GetText(json, "user", body.m_user) || body.m_user.empty()) {
        return MemberFault(what, "user");
    }
    if (!GetText(json, "contentId", body.m_contentId) || body.m_contentId.empty()) {
        return MemberFault(what, "contentId");
    }
    if (!GetText(json, "keyId", body.m_keyId) || body.m_keyId.empty()) {
        return MemberFault(what, "keyId");
    }
    if (!GetText(json, "device", body.m_device) || !IsLowerHex(body.m_device, 64)) {
        return MemberFault(what, "device");
    }
    if (CLicenceStatus status =
            ReadPublisherAndValidity(json, what, body.m_publisher, body.m_notBefore, body.m_expiry);
        !status.Ok()) {
        return status;
    }
    const auto key = json.find("key");
    if (key == json.end() || !key->is_object()) {
        return MemberFault(what, "key");
    }
    // Checked before the byte members, because their fixed sizes belong to this algorithm.
    if (!GetText(*key, "alg", body.m_key.m_algorithm) ||
        body.m_key.m_algorithm != kKeyWrapAlgorithm) {
        return MemberFault(what, "key.alg");
    }
    if (!GetBytes(*key, "epk", body.m_key.m_ephemeralKey)) {
        return MemberFault(what, "key.epk");
    }
    if (!GetBytes(*key, "iv", body.m_key.m_iv)) {
        return MemberFault(what, "key.iv");
    }
    if (!GetBytes(*key, "ct", body.m_key.m_ciphertext)) {
        return MemberFault(what, "key.ct");
    }
    return {};
}

CLicenceStatus ParseCertificatePayload(std::string_view text, CCertificateBody& body) {
    const char* const what = N_("certificate");
    body = CCertificateBody();
    nlohmann::json json;
    if (!ParseObject(text, json)) {
        return LicenceFail(ELicenceCode::Malformed, Tr("The certificate is not a JSON object."));
    }
    if (!HasVersion(json)) {
        return MemberFault(what, "version");
    }
    if (!GetBytes(json, "licenseKey", body.m_licenceKey)) {
        return MemberFault(what, "licenseKey");
    }
    if (CLicenceStatus status =
            ReadPublisherAndValidity(json, what, body.m_publisher, body.m_notBefore, body.m_expiry);
        !status.Ok()) {
        return status;
    }
    return {};
}

// The zero byte marks where the context ends. Without it, context "ab" with payload "c" and
// context "a" with payload "bc" would give the same bytes, and one signature would serve for both.
// Signer and verifier both build their input here, so a change to this layout invalidates existing
// tokens.
std::vector<std::uint8_t> SignedTokenBytes(std::string_view context, std::string_view payload) {
    std::vector<std::uint8_t> bytes(context.begin(), context.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

CLicenceStatus MakeSignedToken(std::string_view context, std::string_view payload,
                               const CSigningKey& key, std::string& token) {
    token.clear();
    std::vector<std::uint8_t> signature;
    // Signs the raw payload, not its base64 text, so a verifier has to decode the first part
    // before checking. If signing fails, token stays empty.
    if (const HRESULT status = key.Sign(SignedTokenBytes(context, payload), signature);
        FAILED(status)) {
        return LicenceFail(ELicenceCode::CryptoFailed, TakeRightsDetail(status));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    token = Base64UrlEncode({bytes, payload.size()}) + "." + Base64UrlEncode(signature);
    return {};
}

CLicenceStatus SplitSignedToken(std::string_view token, std::string& payload,
                                std::vector<std::uint8_t>& signature) {
    payload.clear();
    signature.clear();
    const std::size_t dot = token.find('.');
    std::vector<std::uint8_t> payloadBytes;
    // The order matters: length comes first, so an oversized token is not decoded, and a missing
    // dot must be caught before dot + 1, which would wrap to 0. An empty payload or signature is
    // refused. With "a.b.c" the second part is "b.c", whose dot is outside the alphabet.
    if (token.size() > kMaxTokenLength || dot == std::string_view::npos || dot == 0 ||
        !Base64UrlDecode(token.substr(0, dot), payloadBytes) ||
        !Base64UrlDecode(token.substr(dot + 1), signature) || signature.empty()) {
        // Decoding may have filled signature before a later test failed; payload is still empty at
        // this point.
        signature.clear();
        return LicenceFail(ELicenceCode::Malformed,
                           Tr("The token is not two parts of URL-safe base64 joined by a dot."));
    }
    payload.assign(payloadBytes.begin(), payloadBytes.end());
    return {};
}

CLicenceStatus MakeLicenceKeyCertificate(const CSigningKey& publisherKey,
                                         const CPublicKey& licenceKey, std::int64_t notBefore,
                                         std::int64_t expiry, std::string& token) {
    token.clear();
    // The size test also guards the copy below, which writes into a fixed array of 32 bytes.
    if (licenceKey.Scheme() != ESignatureScheme::Ed25519 || licenceKey.Encoded().size() != 32) {
        return LicenceFail(ELicenceCode::Malformed,
                           Tr("The licence signing key must be an Ed25519 public key."));
    }
    CCertificateBody body;
    std::copy(licenceKey.Encoded().begin(), licenceKey.Encoded().end(), body.m_licenceKey.begin());
    // Derived from the signing key instead of taken from the caller, so the certificate names the
    // key that signs it.
    body.m_publisher = PublisherFingerprint(publisherKey.PublicKey());
    body.m_notBefore = notBefore;
    body.m_expiry = expiry;
    return MakeSignedToken(kCertificateContext, CertificatePayloadText(body), publisherKey, token);
}

// Verifies the signature before parsing, then compares publisher and time. The failures after
// parsing leave body filled, so the status decides whether it may be used.
CLicenceStatus VerifyLicenceKeyCertificate(std::string_view token, const CPublicKey& publisherKey,
                                           std::int64_t now, CCertificateBody& body) {
    body = CCertificateBody();
    std::string payload;
    std::vector<std::uint8_t> signature;
    if (CLicenceStatus split = SplitSignedToken(token, payload, signature); !split.Ok()) {
        split.m_detail = Tr("The certificate is not a signed token.");
        return split;
    }
    if (const HRESULT verified =
            publisherKey.Verify(SignedTokenBytes(kCertificateContext, payload), signature, true);
        FAILED(verified)) {
        (void)TakeRightsDetail(verified);
        return LicenceFail(ELicenceCode::BadSignature,
                           Tr("The certificate's signature does not verify with the "
                              "publisher's key."));
    }
    if (CLicenceStatus parsed = ParseCertificatePayload(payload, body); !parsed.Ok()) {
        return parsed;
    }
    // VerifyLicence relies on this match when it compares the licence's publisher with the
    // certificate's instead of with the key.
    if (body.m_publisher != PublisherFingerprint(publisherKey)) {
        return LicenceFail(ELicenceCode::WrongPublisher,
                           Tr("The certificate names another publisher's key."));
    }
    // A negative now means no time was given and skips both time tests. With a validity of 100 to
    // 200, -1 passes, 99 is too early and 200 has expired.
    if (now >= 0 && now < body.m_notBefore) {
        return LicenceFail(ELicenceCode::NotYetValid, Tr("The certificate is not valid yet."));
    }
    if (now >= 0 && now >= body.m_expiry) {
        return LicenceFail(ELicenceCode::Expired, Tr("The certificate has expired."));
    }
    return {};
}
