// The licence request's decision.

#include "server/LicenceIssuer.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceVerifier.h"
#include "licence/LicenceWire.h"
#include "platform/json/JsonWriter.h"
#include "platform/random/RandomBytes.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/LicenceCheck.h"
#include "server/HeaderCheckCache.h"
#include "server/ServerText.h"

namespace {

// One refusal: its status, code, and message in English and in Chinese.
// The language is the request's, not the process's, so both texts are here;
// the English one is also marked for the catalogue.
struct CRefusalText {
    LicenceRefusal m_refusal;
    int m_status;
    const char* m_code;
    const char* m_english;
    const char* m_chinese;
};

constexpr CRefusalText kRefusals[] = {
    {LicenceRefusal::Malformed, 400, "malformed_request",
     N_("The request is not a JSON object with the text fields code, header, videoId and "
        "deviceKey."),
     "请求无效：应为含有文本字段 code、header、videoId 和 deviceKey 的 JSON 对象。"},
    {LicenceRefusal::BadDeviceKey, 400, "bad_device_key",
     N_("deviceKey is not an X25519 public key (32 bytes in URL-safe base64 without padding)."),
     "deviceKey 不是 X25519 公钥（应为 32 字节、无填充的 URL 安全 base64）。"},
    {LicenceRefusal::HeaderInvalid, 400, "header_invalid",
     N_("header is not the Header Object of a protected file."),
     "header 不是受保护文件的头部对象。"},
    {LicenceRefusal::FieldMismatch, 403, "field_mismatch",
     N_("A field of the file's protection disagrees with its signed header."),
     "文件保护信息中的字段与其签名头部不一致。"},
    {LicenceRefusal::WrongPublisher, 403, "wrong_publisher",
     N_("The file's header is not signed with this publisher's key."),
     "该文件的头部不是用本发行方的密钥签名的。"},
    {LicenceRefusal::IdMismatch, 403, "id_mismatch",
     N_("The file's header is that of another video ID than the one asked for."),
     "文件头部的视频编号与所请求的不同。"},
    {LicenceRefusal::KeyMismatch, 403, "key_mismatch",
     N_("The content key for the header's key ID does not match the header's key checksum."),
     "按头部密钥编号导出的内容密钥与头部的密钥校验值不符。"},
    {LicenceRefusal::CodeUnknown, 403, "code_unknown", N_("The hand-over code is not known."),
     "授权码无效。"},
    {LicenceRefusal::CodeUsed, 409, "code_used", N_("The hand-over code has been used already."),
     "授权码已被使用。"},
    {LicenceRefusal::CodeExpired, 410, "code_expired",
     N_("The hand-over code has expired; log in again."), "授权码已过期，请重新登录。"},
    {LicenceRefusal::CodeOtherVideo, 403, "code_other_video",
     N_("The hand-over code was given for another video."), "该授权码是为其他视频签发的。"},
    {LicenceRefusal::NotEntitled, 403, "not_entitled",
     N_("You have no entitlement to watch this video."), "您没有观看此视频的权限。"},
    {LicenceRefusal::GrantExpired, 403, "grant_expired",
     N_("Your entitlement to watch this video has expired."), "您观看此视频的权限已过期。"},
    {LicenceRefusal::DeviceLimit, 403, "device_limit",
     N_("Your entitlement's devices are all taken."), "您的授权设备数量已达上限。"},
    {LicenceRefusal::NotConfigured, 503, "not_configured",
     N_("This server issues no licences: it has no licence signing key."),
     "本服务器未配置许可证签名密钥，不签发许可证。"},
    {LicenceRefusal::Unavailable, 503, "unavailable",
     N_("The licence service is unavailable for now; try again later."),
     "授权服务暂时不可用，请稍后再试。"},
};

const CRefusalText& RefusalText(LicenceRefusal refusal) {
    for (const CRefusalText& text : kRefusals) {
        if (text.m_refusal == refusal) {
            return text;
        }
    }
    return kRefusals[0];
}

// Whether a language tag names Chinese (zh, zh-CN, zh_TW, ...) or English.
bool TagIs(std::string_view tag, std::string_view language) {
    if (tag.size() < language.size()) {
        return false;
    }
    for (std::size_t i = 0; i < language.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tag[i])) != language[i]) {
            return false;
        }
    }
    return tag.size() == language.size() || tag[language.size()] == '-' ||
           tag[language.size()] == '_';
}

// Chinese unless the request asks for English: its "lang" field, else the
// Accept-Language entry of Chinese or English with the highest weight
// (the first of equal weights).
bool WantsChinese(const std::string& lang, const std::string& acceptLanguage) {
    if (TagIs(lang, "en")) {
        return false;
    }
    if (TagIs(lang, "zh")) {
        return true;
    }
    bool chinese = true;
    double best = 0;
    std::size_t start = 0;
    while (start <= acceptLanguage.size()) {
        std::size_t end = acceptLanguage.find(',', start);
        if (end == std::string::npos) {
            end = acceptLanguage.size();
        }
        std::string entry = acceptLanguage.substr(start, end - start);
        start = end + 1;
        entry.erase(std::remove(entry.begin(), entry.end(), ' '), entry.end());
        double weight = 1;
        if (const std::size_t q = entry.find(";q="); q != std::string::npos) {
            weight = std::strtod(entry.c_str() + q + 3, nullptr);
            entry.resize(q);
        }
        const bool isChinese = TagIs(entry, "zh");
        if ((isChinese || TagIs(entry, "en")) && weight > best) {
            best = weight;
            chinese = isChinese;
        }
    }
    return chinese;
}

// A new licence ID: 16 random bytes in lower-case hexadecimal; empty when
// the random source fails.
std::string NewLicenceId() {
    std::uint8_t raw[16];
    if (!RandomBytes(raw)) {
        return {};
    }
    return HexText(raw);
}

CIssuerAnswer Refuse(LicenceRefusal refusal, bool chinese, const std::string& detail = {}) {
    const CRefusalText& text = RefusalText(refusal);
    nlohmann::ordered_json json;
    json["error"] = text.m_code;
    json["message"] = chinese ? text.m_chinese : Tr(text.m_english);
    if (!detail.empty()) {
        json["detail"] = detail;
    }
    CIssuerAnswer answer;
    answer.m_status = text.m_status;
    answer.m_refusal = refusal;
    answer.m_body = JsonText(json);
    answer.m_log = std::string("licence refused: ") + text.m_code;
    return answer;
}

// The refusal of a header object the rights layer could not read (status,
// a failure of ReadProtectionOfHeaderObject), with the rights layer's detail.
CIssuerAnswer RefuseUnreadHeader(HRESULT status, bool chinese) {
    return Refuse(status == RIGHTS_E_FIELD_MISMATCH ? LicenceRefusal::FieldMismatch
                                                    : LicenceRefusal::HeaderInvalid,
                  chinese, TakeRightsDetail(status));
}

// The refusal of a header the licence check refused (status, a failure of
// CheckHeaderForLicence). The rights layer's detail is taken in every case
// and shown where it says more than the refusal.
CIssuerAnswer RefuseCheckedHeader(HRESULT status, bool chinese) {
    const std::string detail = TakeRightsDetail(status);
    switch (status) {
        case RIGHTS_E_HEADER_INVALID:
            return Refuse(LicenceRefusal::WrongPublisher, chinese, detail);
        case RIGHTS_E_KEY_ID_MISMATCH:
            return Refuse(LicenceRefusal::IdMismatch, chinese);
        case RIGHTS_E_KEY_MISMATCH:
            return Refuse(LicenceRefusal::KeyMismatch, chinese);
        default:
            return Refuse(LicenceRefusal::HeaderInvalid, chinese, detail);
    }
}

// The refusal of a content key that could not be wrapped for the device
// (wrapped, a failure of WrapContentKey): a device key that is no key is
// the request's fault, anything else the server's.
CIssuerAnswer RefuseUnwrappedKey(const CLicenceStatus& wrapped, bool chinese) {
    return Refuse(wrapped.m_code == ELicenceCode::Malformed ? LicenceRefusal::BadDeviceKey
                                                            : LicenceRefusal::Unavailable,
                  chinese);
}

// A store failure the request cannot help: unavailable, the store's words
// in the log only.
CIssuerAnswer RefuseStoreFailure(const CStoreStatus& status, bool chinese) {
    CIssuerAnswer answer = Refuse(LicenceRefusal::Unavailable, chinese);
    answer.m_log += ": " + Describe(status);
    return answer;
}

// The refusal of a code the store could not read (peeked, a failure of
// PeekCode).
CIssuerAnswer RefuseUnpeekedCode(const CStoreStatus& peeked, bool chinese) {
    if (peeked.m_code == StoreCode::NotFound) {
        return Refuse(LicenceRefusal::CodeUnknown, chinese);
    }
    return RefuseStoreFailure(peeked, chinese);
}

// The refusal of a code the store did not redeem (stored, a failure of
// RedeemCode); codeTaken: the store found the code, so what it did not find
// or found expired is the grant.
CIssuerAnswer RefuseUnredeemedCode(const CStoreStatus& stored, bool codeTaken, bool chinese) {
    switch (stored.m_code) {
        case StoreCode::NotFound:
            return Refuse(codeTaken ? LicenceRefusal::NotEntitled : LicenceRefusal::CodeUnknown,
                          chinese);
        case StoreCode::Used:
            return Refuse(LicenceRefusal::CodeUsed, chinese);
        case StoreCode::Expired:
            return Refuse(codeTaken ? LicenceRefusal::GrantExpired : LicenceRefusal::CodeExpired,
                          chinese);
        case StoreCode::DeviceLimit:
            return Refuse(LicenceRefusal::DeviceLimit, chinese);
        default:
            return RefuseStoreFailure(stored, chinese);
    }
}

bool TextField(const nlohmann::json& json, const char* name, std::string& out) {
    const auto found = json.find(name);
    if (found == json.end() || !found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

}  // namespace

const char* LicenceRefusalCode(LicenceRefusal refusal) {
    return refusal == LicenceRefusal::None ? "" : RefusalText(refusal).m_code;
}

CLicenceIssuer::CLicenceIssuer(ILicenceDatabase& store, const CServerSecrets& secrets)
    : m_store(store), m_lifetimeSeconds(secrets.m_licenceLifetimeSeconds) {
    // ReadServerSecrets checked all of this at start; a server built by
    // other code without it simply issues no licences.
    if (FAILED(CKeySeed::Parse(std::string_view(secrets.m_keySeed), m_seed)) ||
        FAILED(CPublicKey::Parse(std::string_view(secrets.m_publicKey), m_publisherKey)) ||
        secrets.m_licenceSigningKey.empty() ||
        FAILED(CSigningKey::Parse(std::string_view(secrets.m_licenceSigningKey), m_signingKey))) {
        (void)TakeRightsDetail(RIGHTS_E_SEED_INVALID);
        return;
    }
    CCertificateBody certificate;
    if (!VerifyLicenceKeyCertificate(secrets.m_licenceCertificate, m_publisherKey, -1, certificate)
             .Ok() ||
        !std::equal(certificate.m_licenceKey.begin(), certificate.m_licenceKey.end(),
                    m_signingKey.PublicKey().Encoded().begin(),
                    m_signingKey.PublicKey().Encoded().end())) {
        return;
    }
    m_publisherFingerprint = PublisherFingerprint(m_publisherKey);
    m_certificate = secrets.m_licenceCertificate;
    m_certificateExpiry = certificate.m_expiry;
    m_ready = m_lifetimeSeconds > 0;
}

std::optional<CIssuerAnswer> CLicenceIssuer::ReadRequest(std::string_view body,
                                                         const std::string& acceptLanguage,
                                                         CLicenceRequest& request) const {
    const nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    std::string lang;
    if (json.is_object()) {
        (void)TextField(json, "lang", lang);
    }
    request.m_chinese = WantsChinese(lang, acceptLanguage);
    const bool chinese = request.m_chinese;
    if (!m_ready) {
        return Refuse(LicenceRefusal::NotConfigured, chinese);
    }
    std::string deviceText;
    if (!json.is_object() || !TextField(json, "code", request.m_code) ||
        !TextField(json, "header", request.m_headerText) ||
        !TextField(json, "videoId", request.m_videoId) ||
        !TextField(json, "deviceKey", deviceText) || request.m_code.empty() ||
        request.m_code.size() > 256 || !CheckVideoId(request.m_videoId).Ok()) {
        return Refuse(LicenceRefusal::Malformed, chinese);
    }
    std::vector<std::uint8_t> deviceBytes;
    if (!Base64UrlDecode(deviceText, deviceBytes) || deviceBytes.size() != kX25519KeySize) {
        return Refuse(LicenceRefusal::BadDeviceKey, chinese);
    }
    static_assert(sizeof request.m_devicePublic == kX25519KeySize);
    std::copy(deviceBytes.begin(), deviceBytes.end(), request.m_devicePublic.begin());
    request.m_device = KeyFingerprint(request.m_devicePublic);
    return std::nullopt;
}

std::optional<CIssuerAnswer> CLicenceIssuer::CheckHeader(const CLicenceRequest& request,
                                                         CHeaderCheckCache::CChecked& checked) {
    const bool chinese = request.m_chinese;
    const std::string& videoId = request.m_videoId;
    const std::string& headerText = request.m_headerText;
    std::vector<std::uint8_t> headerObject;
    if (headerText.size() > Base64Length(kMaxRequestHeaderObject) ||
        !Base64UrlDecode(headerText, headerObject)) {
        return Refuse(LicenceRefusal::HeaderInvalid, chinese);
    }
    // A header checked before (the same bytes, the same video ID) gives
    // what its check derived; any other is checked in full.
    std::array<std::uint8_t, 32> digest{};
    const bool digested = CHeaderCheckCache::Digest(headerObject, digest);
    if (!digested || !m_headers.Find(digest, videoId, checked)) {
        CProtectionFacts facts;
        if (const HRESULT status = ReadProtectionOfHeaderObject(headerObject, facts);
            FAILED(status)) {
            return RefuseUnreadHeader(status, chinese);
        }
        // The check license-check makes: the signature with the publisher's key,
        // the content ID asked for, the derived key against the checksum.
        CContentKey contentKey;
        if (const HRESULT status = CheckHeaderForLicence(facts.header, m_publisherKey, m_seed,
                                                         AnsiToUtf16(videoId, CP_UTF8), contentKey);
            FAILED(status)) {
            return RefuseCheckedHeader(status, chinese);
        }
        checked.m_keyIdUtf8 = Utf16ToAnsi(facts.header.KeyId(), CP_UTF8);
        checked.m_contentKey = contentKey;
        if (digested) {
            m_headers.Keep(digest, videoId, checked);
        }
    }
    return std::nullopt;
}

CIssuerAnswer CLicenceIssuer::Issue(std::string_view body, const std::string& acceptLanguage,
                                    std::int64_t now) {
    CLicenceRequest request;
    if (std::optional<CIssuerAnswer> refused = ReadRequest(body, acceptLanguage, request)) {
        return *refused;
    }
    // The header first: it needs nothing of the store, and a request that
    // fails here leaves the code unused.
    CHeaderCheckCache::CChecked checked;
    if (std::optional<CIssuerAnswer> refused = CheckHeader(request, checked)) {
        return *refused;
    }
    return Redeem(request, checked, now);
}

std::optional<CIssuerAnswer> CLicenceIssuer::MakeLicence(const CLicenceRequest& request,
                                                         const CHeaderCheckCache::CChecked& checked,
                                                         std::int64_t now,
                                                         CLicenceBody& licence) const {
    const bool chinese = request.m_chinese;
    // Everything of the licence but its user and its final expiry is known
    // before the store is asked: the content key is wrapped here, so that
    // the one transaction that takes the code and records the licence holds
    // no lock while the processor works.
    const std::int64_t expiry = std::min(now + m_lifetimeSeconds, m_certificateExpiry);
    licence.m_licenceId = NewLicenceId();
    licence.m_contentId = request.m_videoId;
    licence.m_keyId = checked.m_keyIdUtf8;
    licence.m_device = request.m_device;
    licence.m_publisher = m_publisherFingerprint;
    licence.m_notBefore = now;
    licence.m_expiry = expiry;
    if (licence.m_licenceId.empty() || expiry <= now) {
        return Refuse(LicenceRefusal::Unavailable, chinese);
    }
    if (const CLicenceStatus wrapped =
            WrapContentKey(checked.m_contentKey, request.m_devicePublic, licence.m_licenceId,
                           licence.m_keyId, licence.m_key);
        !wrapped.Ok()) {
        return RefuseUnwrappedKey(wrapped, chinese);
    }
    return std::nullopt;
}

std::optional<CIssuerAnswer> CLicenceIssuer::ReadCode(const std::string& codeHash, bool chinese,
                                                      std::int64_t now, CCodeState& state) {
    if (const CStoreStatus peeked = m_store.PeekCode(codeHash, state); !peeked.Ok()) {
        return RefuseUnpeekedCode(peeked, chinese);
    }
    if (!state.m_used && state.m_code.m_expiry <= now) {
        return Refuse(LicenceRefusal::CodeExpired, chinese);
    }
    return std::nullopt;
}

bool CLicenceIssuer::Sign(CLicenceBody& licence, CLicenceRecord& record) const {
    licence.m_user = record.m_user;
    licence.m_expiry = record.m_expiry;
    return MakeSignedToken(kLicenceContext, LicencePayloadText(licence), m_signingKey,
                           record.m_token)
        .Ok();
}

namespace {

// Whether the code read, still unused, is for videoId under a grant that
// holds at now: the licence can then be signed for its user and expiry
// before the store is asked to record it.
bool GrantHolds(const CCodeState& state, const std::string& videoId, std::int64_t now) {
    return !state.m_used && state.m_granted && state.m_code.m_videoId == videoId &&
           (!state.m_grantExpiry || *state.m_grantExpiry > now);
}

// The refusal that the store's answer to the redemption (stored, and the
// code it took) comes to; none when the licence is recorded.
std::optional<CIssuerAnswer> RedeemRefusal(const CStoreStatus& stored, const CCodeRecord& taken,
                                           const std::string& videoId, bool chinese) {
    const bool codeTaken = !taken.m_codeHash.empty();
    if (codeTaken && taken.m_videoId != videoId) {
        return Refuse(LicenceRefusal::CodeOtherVideo, chinese);
    }
    if (!stored.Ok()) {
        return RefuseUnredeemedCode(stored, codeTaken, chinese);
    }
    return std::nullopt;
}

}  // namespace

CIssuerAnswer CLicenceIssuer::Redeem(const CLicenceRequest& request,
                                     const CHeaderCheckCache::CChecked& checked, std::int64_t now) {
    const bool chinese = request.m_chinese;
    CLicenceBody licence;
    if (std::optional<CIssuerAnswer> refused = MakeLicence(request, checked, now, licence)) {
        return *refused;
    }
    // The licence is signed before the store records it, so that the
    // store keeps the very token handed out, for a device that asks again
    // after its answer was lost. Its user and the grant's expiry come from
    // a read of the code; a grant that changes before the code is taken has
    // the store ask for the licence to be signed anew (seal).
    const std::string codeHash = HashHandOverCode(request.m_code);
    CCodeState state;
    if (std::optional<CIssuerAnswer> refused = ReadCode(codeHash, chinese, now, state)) {
        return *refused;
    }
    const auto sign = [&](CLicenceRecord& record) { return Sign(licence, record); };
    CLicenceRecord record{licence.m_licenceId,
                          state.m_code.m_user,
                          request.m_videoId,
                          request.m_device,
                          licence.m_notBefore,
                          licence.m_expiry,
                          now,
                          {}};
    if (GrantHolds(state, request.m_videoId, now)) {
        if (state.m_grantExpiry) {
            record.m_expiry = std::min(record.m_expiry, *state.m_grantExpiry);
        }
        if (!sign(record)) {
            return Refuse(LicenceRefusal::Unavailable, chinese);
        }
    }
    // The code is taken and the licence recorded under the grant's device
    // limit in one transaction; the licence holds for the lifetime, never
    // beyond the certificate or the grant.
    CCodeRecord taken;
    CLicenceRecord recorded;
    const CStoreStatus stored =
        m_store.RedeemCode(codeHash, record, now, taken, nullptr, sign, &recorded);
    if (std::optional<CIssuerAnswer> refused =
            RedeemRefusal(stored, taken, request.m_videoId, chinese)) {
        return *refused;
    }
    if (recorded.m_token.empty()) {
        return Refuse(LicenceRefusal::Unavailable, chinese);
    }
    return Handed(request, recorded, taken.m_user, recorded.m_licenceId != licence.m_licenceId);
}

CIssuerAnswer CLicenceIssuer::Handed(const CLicenceRequest& request, const CLicenceRecord& recorded,
                                     const std::string& user, bool again) const {
    nlohmann::ordered_json json;
    json["license"] = recorded.m_token;
    json["certificate"] = m_certificate;
    CIssuerAnswer answer;
    answer.m_body = JsonText(json);
    answer.m_log = "licence " + recorded.m_licenceId +
                   (again ? " handed again to " : " issued to ") + user + " for " +
                   request.m_videoId + " on device " + request.m_device.substr(0, 16) + ", until " +
                   IsoTime(recorded.m_expiry);
    return answer;
}

std::string HashHandOverCode(const std::string& code) {
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(code.data()), code.size(), digest);
    return HexText(digest);
}
