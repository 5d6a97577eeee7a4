#pragma once
// The licence request, POST /license: the player hands over the code the
// licence page gave it, the protected file's Header Object, the video ID and
// its device's X25519 public key, and gets a licence signed with the
// server's own key, with the publisher's certificate for that key. Each
// refusal is an HTTP status and a JSON error code with a message in Chinese
// or English (the request's "lang", else its Accept-Language, else Chinese).
// docs/licence-protocol.md describes the exchange.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/PublicKey.h"
#include "rights/SigningKey.h"
#include "server/HeaderCheckCache.h"
#include "server/LicenceDatabase.h"
#include "server/ServerSettings.h"

struct CLicenceBody;

// Why a licence request was refused; each has its status and code on the
// wire (LicenceRefusalCode).
enum class LicenceRefusal {
    None,
    Malformed,       // 400 malformed_request
    BadDeviceKey,    // 400 bad_device_key
    HeaderInvalid,   // 400 header_invalid
    FieldMismatch,   // 403 field_mismatch: a copy outside the signature disagrees
    WrongPublisher,  // 403 wrong_publisher: not signed by this publisher's key
    IdMismatch,      // 403 id_mismatch: the header is another video's
    KeyMismatch,     // 403 key_mismatch: the derived key fails the checksum
    CodeUnknown,     // 403 code_unknown
    CodeUsed,        // 409 code_used
    CodeExpired,     // 410 code_expired
    CodeOtherVideo,  // 403 code_other_video: the code was given for another video
    NotEntitled,     // 403 not_entitled
    GrantExpired,    // 403 grant_expired
    DeviceLimit,     // 403 device_limit
    NotConfigured,   // 503 not_configured: the server has no licence signing key
    Unavailable,     // 503 unavailable: the database is away
};

// The refusal's error code on the wire.
[[nodiscard]] const char* LicenceRefusalCode(LicenceRefusal refusal);

// What to answer a licence request, and a line for the log (no secret, no
// code, no key).
struct CIssuerAnswer {
    int m_status = 200;
    LicenceRefusal m_refusal = LicenceRefusal::None;
    std::string m_body;  // JSON
    std::string m_log;
};

// How the store keeps a hand-over code: SHA-256 in hexadecimal. The code
// itself is only ever in the page that hands it over.
[[nodiscard]] std::string HashHandOverCode(const std::string& code);

class CLicenceIssuer {
public:
    // How many checked Header Objects the issuer keeps.
    static constexpr std::size_t kCheckedHeaders = 1024;

    // Takes the secrets the server read; Ready() tells whether they hold a
    // usable licence signing key and certificate.
    CLicenceIssuer(ILicenceDatabase& store, const CServerSecrets& secrets);

    [[nodiscard]] bool Ready() const { return m_ready; }

    // Decides one request at now. acceptLanguage is the request's
    // Accept-Language header (may be empty).
    [[nodiscard]] CIssuerAnswer Issue(std::string_view body, const std::string& acceptLanguage,
                                      std::int64_t now);

private:
    // What a licence request's body says, read and checked for form.
    struct CLicenceRequest {
        bool m_chinese = false;  // answer in Chinese
        std::string m_code;
        std::string m_headerText;  // the Header Object in base64url
        std::string m_videoId;
        std::array<std::uint8_t, 32> m_devicePublic{};
        std::string m_device;  // its fingerprint
    };
    // The request's fields; a refusal when the body is not a request or
    // the server is not configured.
    [[nodiscard]] std::optional<CIssuerAnswer> ReadRequest(std::string_view body,
                                                           const std::string& acceptLanguage,
                                                           CLicenceRequest& request) const;
    // The Header Object checked (or found checked before): its key ID and
    // content key in checked; a refusal when it does not hold.
    [[nodiscard]] std::optional<CIssuerAnswer> CheckHeader(const CLicenceRequest& request,
                                                           CHeaderCheckCache::CChecked& checked);
    // The licence made, the code taken and the licence recorded.
    [[nodiscard]] CIssuerAnswer Redeem(const CLicenceRequest& request,
                                       const CHeaderCheckCache::CChecked& checked,
                                       std::int64_t now);
    // Redeem's steps. The licence for the request's device with the
    // content key wrapped for it, all but its user and final expiry; a
    // refusal when it cannot be made.
    [[nodiscard]] std::optional<CIssuerAnswer> MakeLicence(
        const CLicenceRequest& request, const CHeaderCheckCache::CChecked& checked,
        std::int64_t now, CLicenceBody& licence) const;
    // The code as the store has it now; a refusal when it is unknown,
    // expired or the store is away.
    [[nodiscard]] std::optional<CIssuerAnswer> ReadCode(const std::string& codeHash, bool chinese,
                                                        std::int64_t now, CCodeState& state);
    // Signs licence for record's user and expiry into record's token.
    [[nodiscard]] bool Sign(CLicenceBody& licence, CLicenceRecord& record) const;
    // The answer that hands over the recorded licence (again: one recorded
    // before, for a device that asks again).
    [[nodiscard]] CIssuerAnswer Handed(const CLicenceRequest& request,
                                       const CLicenceRecord& recorded, const std::string& user,
                                       bool again) const;

    ILicenceDatabase& m_store;
    CKeySeed m_seed;
    CPublicKey m_publisherKey;
    std::string m_publisherFingerprint;
    CSigningKey m_signingKey;
    std::string m_certificate;
    std::int64_t m_certificateExpiry = 0;
    std::int64_t m_lifetimeSeconds = 0;
    bool m_ready = false;
    // The headers checked last (HeaderCheckCache.h): one entry per video
    // that viewers ask for at once is enough.
    CHeaderCheckCache m_headers{kCheckedHeaders};
};
