// The licence server's settings file.

#include "server/ServerSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "licence/LicenceWire.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/PublicKey.h"
#include "rights/SigningKey.h"
#include "server/PasswordHash.h"
#include "server/ServerText.h"

namespace {

// Reads the licence server's settings file and checks each value before the server uses it;
// failures come back as a CStatus whose message is meant for the operator. ReadServerSecrets
// collects the keys and secrets through one CIniFile into a local object and hands it over only
// when all checks have passed. Within it the publisher's keys come first, because the certificate
// check needs the public key. The other public readers stand alone: each opens the file by its
// path, and they can be called in any order. Number keys share one table-driven reader,
// ReadWholeNumbers.
constexpr std::size_t kSeedLength = 40;
// An Ed25519 key as keygen writes it, or a first-version compressed point.
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kLegacyPublicKeySize = 21;

bool IsSeed(const std::string& text) {
    if (text.size() != kSeedLength) {
        return false;
    }
    for (const char c : text) {
        // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7f is
        // where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// A whole number from 1 to 10^9, or false.
bool ParseLimit(const std::string& text, std::int64_t& value) {
    // Ten digits are enough for 10^9, and the largest ten-digit number is far inside 64 bits, so
    // the loop cannot overflow. Leading zeros count towards the length.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    // On failure value may hold the digits read so far, so callers use it only after a true
    // result. Signs, blanks and decimal points are refused.
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 1'000'000'000;
}

// Reads the lifetime of a licence, days, into secrets when it gives one.
CStatus ReadLicenceDays(const std::string& days, const std::string& where,
                        CServerSecrets& secrets) {
    // No entry is no error: the lifetime already in secrets stands.
    if (days.empty()) {
        return {};
    }
    std::int64_t value = 0;
    if (!ParseLimit(days, value) || value > 36500) {
        return Fail(TrFormat("{1} {2} is not a whole number of days from 1 to 36500",
                             {SERVER_KEY_LICENCE_DAYS, where}));
    }
    // 30 days give 2,592,000 seconds. The most, 36500 days, gives 3,153,600,000, too much for a
    // signed 32-bit number, hence the 64-bit value.
    secrets.m_licenceLifetimeSeconds = value * 86400;
    return {};
}

// Reads the licence signing key text key into signingKey and checks that
// the settings file at path, which holds it, is its owner's alone.
CStatus CheckSigningKey(const std::string& key, const std::string& path, const std::string& where,
                        CSigningKey& signingKey) {
    const HRESULT parsed = CSigningKey::Parse(std::string_view(key), signingKey);
    // A key that parses but belongs to another scheme is refused with the same message as text
    // that does not parse.
    if (FAILED(parsed) || signingKey.Scheme() != ESignatureScheme::Ed25519) {
        if (FAILED(parsed)) {
            (void)TakeRightsDetail(parsed);
        }
        return Fail(
            TrFormat("{1} {2} is not an Ed25519 private key (44 base64 characters, as "
                     "'pravoly-license-server keygen' prints it)",
                     {SERVER_KEY_LICENCE_SIGNING_KEY, where}));
    }
    struct stat info {};
    // 077 covers all permission bits of group and others: mode 0600 leaves 0 and passes, while
    // 0640 leaves 040 and is refused.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        return Fail(
            TrFormat("the settings file '{1}' holds {2} but others may read it; make it "
                     "the owner's alone (chmod 600 '{1}')",
                     {path, SERVER_KEY_LICENCE_SIGNING_KEY}));
    }
    return {};
}

// Checks that certificate is the publisher's (publicKey of [CONFIG]),
// valid at now, for signingKey; a failure says what is missing or wrong.
CStatus CheckCertificate(const std::string& certificate, const CSigningKey& signingKey,
                         const std::string& publicKey, const std::string& path,
                         const std::string& where, std::int64_t now) {
    // The message carries the public key belonging to the configured private key, so the operator
    // can pass the command on to the publisher as it stands.
    if (certificate.empty()) {
        return Fail(
            TrFormat("there is no {1} {2}: the publisher makes it with 'pravoly-cli "
                     "certify-license-key --public-key {3}'",
                     {SERVER_KEY_LICENCE_CERTIFICATE, where, signingKey.PublicKey().ToBase64()}));
    }
    CPublicKey publisherKey;
    // ReadPublisherKeys has looked only at the base64 and the length of this text; here it must
    // also parse as a key.
    if (FAILED(CPublicKey::Parse(std::string_view(publicKey), publisherKey))) {
        (void)TakeRightsDetail(RIGHTS_E_HEADER_INVALID);
        return Fail(TrFormat("{1} in [{2}] of the settings file '{3}' is not a public key",
                             {SERVER_KEY_PUBLIC_KEY, CONFIG_SECTION, path}));
    }
    // Filled by the verification, and read only once that has succeeded.
    CCertificateBody body;
    const CLicenceStatus verified =
        VerifyLicenceKeyCertificate(certificate, publisherKey, now, body);
    if (!verified.Ok()) {
        return Fail(TrFormat("{1} {2} cannot be used: {3}",
                             {SERVER_KEY_LICENCE_CERTIFICATE, where, verified.m_detail}));
    }
    // A valid certificate is not enough, it must name this very key: after a new keygen the old
    // certificate still verifies but belongs to the old key. The form of std::equal with both ends
    // also treats different lengths as unequal.
    if (!std::equal(body.m_licenceKey.begin(), body.m_licenceKey.end(),
                    signingKey.PublicKey().Encoded().begin(),
                    signingKey.PublicKey().Encoded().end())) {
        return Fail(
            TrFormat("{1} {2} certifies another licence signing key than {3}",
                     {SERVER_KEY_LICENCE_CERTIFICATE, where, SERVER_KEY_LICENCE_SIGNING_KEY}));
    }
    return {};
}

// Reads and checks the licence settings of [SERVER] into secrets.
CStatus ReadLicenceSettings(CIniFile& file, const std::string& path, CServerSecrets& secrets,
                            std::int64_t now, std::string& warning) {
    const std::string where =
        TrFormat("in [{1}] of the settings file '{2}'", {SERVER_SECTION, path});
    std::string key;
    std::string certificate;
    std::string days;
    // Each name is paired with the string that receives its value, so the three reads share one
    // error path. An absent key comes back as the empty default and is judged further down.
    for (const auto& [name, value] : {std::pair{SERVER_KEY_LICENCE_SIGNING_KEY, &key},
                                      std::pair{SERVER_KEY_LICENCE_CERTIFICATE, &certificate},
                                      std::pair{SERVER_KEY_LICENCE_DAYS, &days}}) {
        if (const CIniStatus status = file.GetText(SERVER_SECTION, name, "", *value);
            !status.Ok()) {
            return Fail(status.m_detail);
        }
    }
    // Checked before the signing key is looked at, so a bad number of days is an error even on a
    // server that issues no licences.
    PRAVOLY_RETURN_IF_FAILED(ReadLicenceDays(days, where, secrets));
    // A missing key is a warning, not a failure: the rest of the server can run without it. A
    // certificate given without a key is not looked at, and both fields of secrets stay as they
    // were.
    if (key.empty()) {
        warning = TrFormat(
            "there is no {1} {2}: the server issues no licences (POST /license answers 503); "
            "make a key with 'pravoly-license-server keygen'",
            {SERVER_KEY_LICENCE_SIGNING_KEY, where});
        return {};
    }
    CSigningKey signingKey;
    // The lambda catches the early return of the macro, so that a failure of either check passes
    // through the clean-up below instead of leaving the function at once. The order is fixed:
    // CheckSigningKey fills signingKey, which CheckCertificate compares. secrets.m_publicKey must
    // already have been set by ReadPublisherKeys.
    const CStatus checked = [&]() -> CStatus {
        PRAVOLY_RETURN_IF_FAILED(CheckSigningKey(key, path, where, signingKey));
        return CheckCertificate(certificate, signingKey, secrets.m_publicKey, path, where, now);
    }();
    if (!checked.Ok()) {
        // The key text is not left in freed memory.
        std::fill(key.begin(), key.end(), '\0');
        return checked;
    }
    // Reached only after both checks, so the key and its certificate are stored together or not at
    // all.
    secrets.m_licenceSigningKey = std::move(key);
    secrets.m_licenceCertificate = std::move(certificate);
    return {};
}

// Reads FormTokenSecret of [SERVER] into secrets when it is there.
CStatus ReadFormTokenSecret(CIniFile& file, const std::string& path, CServerSecrets& secrets) {
    std::string secret;
    if (const CIniStatus status =
            file.GetText(SERVER_SECTION, SERVER_KEY_FORM_TOKEN_SECRET, "", secret);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    // The secret is optional. Without it the field is left alone and no warning is given.
    if (secret.empty()) {
        return {};
    }
    const bool printable = std::all_of(secret.begin(), secret.end(), [](char c) {
        // Admits 0x21 to 0x7e, so blanks, control characters and bytes outside ASCII fail. Without
        // the casts such a byte could be negative and compare wrongly.
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    const std::string where =
        TrFormat("in [{1}] of the settings file '{2}'", {SERVER_SECTION, path});
    // The command in the message encodes 32 random bytes as 44 base64 characters, which passes
    // both conditions.
    if (!printable || secret.size() < 32) {
        std::fill(secret.begin(), secret.end(), '\0');
        return Fail(TrFormat(
            "{1} {2} is not at least 32 printable characters without blanks (make one with "
            "'openssl rand -base64 32')",
            {SERVER_KEY_FORM_TOKEN_SECRET, where}));
    }
    // The mode matters here only because the file holds this secret; without the secret the
    // function has returned before this point.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        std::fill(secret.begin(), secret.end(), '\0');
        return Fail(
            TrFormat("the settings file '{1}' holds {2} but others may read it; make it "
                     "the owner's alone (chmod 600 '{1}')",
                     {path, SERVER_KEY_FORM_TOKEN_SECRET}));
    }
    // Moved only after the text and the file mode have passed, so secrets never holds a refused
    // value.
    secrets.m_formTokenSecret = std::move(secret);
    return {};
}

// Reads PaymentNotifySecret of [SERVER] into secrets when it is there.
CStatus ReadPaymentNotifySecret(CIniFile& file, const std::string& path, CServerSecrets& secrets) {
    std::string secret;
    if (const CIniStatus status =
            file.GetText(SERVER_SECTION, SERVER_KEY_PAYMENT_NOTIFY_SECRET, "", secret);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    // Optional like the form token secret: an empty value leaves the field as it was.
    if (secret.empty()) {
        return {};
    }
    // The publisher types the secret twice, here and at the provider: no
    // control characters; blanks inside are part of it.
    const bool text = IsUtf8(secret) && std::none_of(secret.begin(), secret.end(), [](char c) {
                          // Looser than the form token rule: only bytes below 0x20 and 0x7f are
                          // refused, so blanks and letters outside ASCII pass as long as the whole
                          // is valid UTF-8.
                          return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
                      });
    const std::string where =
        TrFormat("in [{1}] of the settings file '{2}'", {SERVER_SECTION, path});
    // The length is in bytes, not characters: eight Cyrillic letters take two bytes each and just
    // reach 16. The suggested command gives 64 hexadecimal digits.
    if (!text || secret.size() < 16) {
        std::fill(secret.begin(), secret.end(), '\0');
        return Fail(TrFormat(
            "{1} {2} is not at least 16 bytes of UTF-8 text without control characters (make "
            "one with 'openssl rand -hex 32' and give the payment provider the same)",
            {SERVER_KEY_PAYMENT_NOTIFY_SECRET, where}));
    }
    // The same mode test as for the other secrets of the file, made here because this one may be
    // the only one present.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        std::fill(secret.begin(), secret.end(), '\0');
        return Fail(
            TrFormat("the settings file '{1}' holds {2} but others may read it; make it "
                     "the owner's alone (chmod 600 '{1}')",
                     {path, SERVER_KEY_PAYMENT_NOTIFY_SECRET}));
    }
    secrets.m_paymentNotifySecret = std::move(secret);
    return {};
}

// Reads the key seed and the publisher's public key of [CONFIG] into
// secrets; a warning in warning when the file also holds the publisher's
// signing key.
CStatus ReadPublisherKeys(CIniFile& file, const std::string& path, CServerSecrets& secrets,
                          std::string& warning) {
    const std::string where =
        "in [" + std::string(CONFIG_SECTION) + "] of the settings file '" + path + "'";
    std::string seed;
    std::string publicKey;
    if (const CIniStatus status = file.GetText(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "", seed);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    // Unlike the secrets of [SERVER], the seed and the public key are required, and absence has
    // its own message, apart from a malformed value.
    if (seed.empty()) {
        return Fail(std::string("there is no ") + CONFIG_KEY_KEY_SEED + " " + where);
    }
    if (!IsSeed(seed)) {
        return Fail(std::string(CONFIG_KEY_KEY_SEED) + " " + where +
                    " is not 40 letters and digits");
    }
    if (const CIniStatus status =
            file.GetText(CONFIG_SECTION, SERVER_KEY_PUBLIC_KEY, "", publicKey);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    if (publicKey.empty()) {
        return Fail(std::string("there is no ") + SERVER_KEY_PUBLIC_KEY + " " + where +
                    " (the '; PublicKey=' line that pravoly-cli keygen prints, without '; ')");
    }
    std::string keyBytes;
    // 32 bytes make 44 base64 characters and 21 bytes make 28. The decoded bytes serve this length
    // check alone; secrets keeps the text. Whether they form a key is tested in CheckCertificate,
    // and so only when a licence signing key is set.
    if (!Base64DecodeLenient(publicKey, keyBytes) ||
        (keyBytes.size() != kPublicKeySize && keyBytes.size() != kLegacyPublicKeySize)) {
        return Fail(std::string(SERVER_KEY_PUBLIC_KEY) + " " + where +
                    " is not a public key in base64 (44 characters, as keygen prints it)");
    }
    std::string signingKey;
    // Looked up only to see whether it is there: the value is not stored, and a failed read is
    // passed over because nothing depends on it.
    if (file.GetText(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "", signingKey).Ok() &&
        !signingKey.empty()) {
        warning = std::string("the settings file '") + path + "' also holds " +
                  CONFIG_KEY_SIGNING_KEY +
                  ", which the licence server never reads; keep the signing key off the server";
    }
    // Both are stored together, after the last check. The licence settings rely on m_publicKey
    // being filled from here on.
    secrets.m_keySeed = std::move(seed);
    secrets.m_publicKey = std::move(publicKey);
    return {};
}

}  // namespace

namespace {

// One whole-number key of [SERVER] and where its value goes (a wide or a
// narrow field), with the range it must lie in.
struct CWholeNumberKey {
    const char* m_key;
    // Both ends of the range are allowed values.
    std::int64_t m_least;
    std::int64_t m_most;
    // Each row sets one of these two pointers and leaves the other null. A null m_wide means that
    // m_narrow is written without a further test, so a row with neither would crash.
    std::int64_t* m_wide;
    int* m_narrow;
};

// Reads each key that is set into its field; a failure with a message
// naming the first key whose value is not a whole number in its range.
template <std::size_t N>
CStatus ReadWholeNumbers(const std::string& path, const CWholeNumberKey (&keys)[N]) {
    CIniFile file;
    file.SetFileName(path.c_str());
    for (const CWholeNumberKey& key : keys) {
        std::string text;
        if (const CIniStatus status = file.GetText(SERVER_SECTION, key.m_key, "", text);
            !status.Ok()) {
            return Fail(status.m_detail);
        }
        // An unset key leaves its field untouched, so the caller's struct must already hold the
        // default.
        if (text.empty()) {
            continue;
        }
        // A narrow field cannot hold more than an int, so its upper end is lowered to 2147483647
        // where the table allows more. That keeps the cast further down in range.
        const std::int64_t most =
            key.m_narrow ? std::min<std::int64_t>(key.m_most, std::numeric_limits<int>::max())
                         : key.m_most;
        std::int64_t value = 0;
        // ParseLimit has to come first, since value means nothing until it returns true. Rows
        // before the failing one have already been written, so after a failure the caller's struct
        // may be partly changed.
        if (!ParseLimit(text, value) || value < key.m_least || value > most) {
            const std::string where = std::string(key.m_key) + " in [" + SERVER_SECTION +
                                      "] of the settings file '" + path + "'";
            // Tests key.m_most rather than most: for a narrow field most has been lowered and
            // would no longer equal the 64-bit maximum. Rows without an upper end of their own
            // thus get the shorter message, the others see their range.
            return Fail(key.m_least == 1 && key.m_most == std::numeric_limits<std::int64_t>::max()
                            ? where + " is not a whole number above 0"
                            : where + " is not a whole number from " + std::to_string(key.m_least) +
                                  " to " + std::to_string(most));
        }
        if (key.m_wide) {
            *key.m_wide = value;
        } else {
            *key.m_narrow = static_cast<int>(value);
        }
    }
    return {};
}

}  // namespace

// The column of the pointer follows the type of the field: the counts are int and go in the last
// one, the times in seconds are 64-bit and go in the one before. On failure do not use limits, as
// earlier rows may already be in it.
CStatus ReadLoginLimits(const std::string& path, CLoginLimits& limits) {
    // Stands for no upper end in the table and also selects the message "above 0".
    constexpr std::int64_t kAny = std::numeric_limits<std::int64_t>::max();
    const CWholeNumberKey keys[] = {
        {SERVER_KEY_FAILURES_PER_USER, 1, kAny, nullptr, &limits.m_failuresPerUser},
        {SERVER_KEY_ATTEMPTS_PER_ADDRESS, 1, kAny, nullptr, &limits.m_attemptsPerAddress},
        {SERVER_KEY_LOGIN_WINDOW, 1, kAny, &limits.m_windowSeconds, nullptr},
        {SERVER_KEY_FAILURES_PER_USER_HOUR, 1, kAny, nullptr, &limits.m_failuresPerUserLong},
        {SERVER_KEY_LOGIN_DELAY_CEILING, 1, kAny, &limits.m_delayCeilingSeconds, nullptr},
    };
    return ReadWholeNumbers(path, keys);
}

CStatus ReadHttpLimits(const std::string& path, CHttpLimits& limits) {
    // The byte limits are std::size_t and fit neither pointer of a row, so they pass through
    // 64-bit locals. These start from the current limits, so an unset key keeps its default when
    // they are copied back.
    std::int64_t headerBytes = static_cast<std::int64_t>(limits.m_headerBytes);
    std::int64_t bodyBytes = static_cast<std::int64_t>(limits.m_bodyBytes);
    constexpr std::int64_t kHour = 3600;
    constexpr std::int64_t kMillion = 1'000'000;
    // Times are in seconds, at most an hour. The header limit runs from 1024 to 1,048,576 bytes.
    // The std::int64_t factor makes the products 64-bit.
    const CWholeNumberKey keys[] = {
        {SERVER_KEY_HEADER_LIMIT, 1024, std::int64_t{1024} * 1024, &headerBytes, nullptr},
        {SERVER_KEY_HEADER_TIMEOUT, 1, kHour, nullptr, &limits.m_headerSeconds},
        {SERVER_KEY_BODY_LIMIT, 1024, std::int64_t{1024} * 1024 * 1024, &bodyBytes, nullptr},
        {SERVER_KEY_BODY_TIMEOUT, 1, kHour, nullptr, &limits.m_bodySeconds},
        {SERVER_KEY_KEEP_ALIVE_TIMEOUT, 1, kHour, nullptr, &limits.m_idleSeconds},
        {SERVER_KEY_REQUESTS_PER_CONNECTION, 1, kMillion, nullptr, &limits.m_requestsPerConnection},
        {SERVER_KEY_CONNECTIONS_PER_ADDRESS, 1, kMillion, nullptr, &limits.m_connectionsPerAddress},
        {SERVER_KEY_MAX_CONNECTIONS, 1, kMillion, nullptr, &limits.m_connections},
        {SERVER_KEY_WRITE_TIMEOUT, 1, kHour, nullptr, &limits.m_writeSeconds},
    };
    PRAVOLY_RETURN_IF_FAILED(ReadWholeNumbers(path, keys));
    // Copied back only after all rows have passed; on failure the byte limits keep their old
    // values, though int fields from earlier rows may have changed.
    limits.m_headerBytes = static_cast<std::size_t>(headerBytes);
    limits.m_bodyBytes = static_cast<std::size_t>(bodyBytes);
    return {};
}

CStatus ReadRegistrationSettings(const std::string& path, CRegistrationSettings& settings) {
    constexpr std::int64_t kAny = std::numeric_limits<std::int64_t>::max();
    const CWholeNumberKey keys[] = {
        {SERVER_KEY_REGISTRATIONS_PER_ADDRESS, 1, kAny, nullptr, &settings.m_attemptsPerAddress},
        {SERVER_KEY_REGISTRATION_WINDOW, 1, kAny, &settings.m_windowSeconds, nullptr},
    };
    // The limits are checked even when registration is off, so a wrong number shows before
    // somebody turns it on.
    PRAVOLY_RETURN_IF_FAILED(ReadWholeNumbers(path, keys));
    CIniFile file;
    file.SetFileName(path.c_str());
    std::string allowed;
    if (const CIniStatus status =
            file.GetText(SERVER_SECTION, SERVER_KEY_ALLOW_REGISTRATION, "", allowed);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    // Only the exact texts count: "yes" or "01" is an error rather than silently meaning off.
    if (!allowed.empty() && allowed != "0" && allowed != "1") {
        return Fail(
            TrFormat("{1} in [{2}] of the settings file '{3}' is neither 0 (no registration on the "
                     "licence page) nor 1 (viewers may register there)",
                     {SERVER_KEY_ALLOW_REGISTRATION, SERVER_SECTION, path}));
    }
    // Unlike the number keys, an absent entry does not keep the caller's value: registration is
    // off unless the file says 1.
    settings.m_allowed = allowed == "1";
    return {};
}

CStatus ReadAdminConsole(const std::string& path, bool& on) {
    CIniFile file;
    file.SetFileName(path.c_str());
    std::string text;
    if (const CIniStatus status = file.GetText(SERVER_SECTION, SERVER_KEY_ADMIN_CONSOLE, "", text);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    if (!text.empty() && text != "0" && text != "1") {
        return Fail(TrFormat(
            "{1} in [{2}] of the settings file '{3}' is neither 0 (no web console) nor 1 (the web "
            "console answers under /admin/)",
            {SERVER_KEY_ADMIN_CONSOLE, SERVER_SECTION, path}));
    }
    // Set on success only. An absent entry turns the console off, whatever on held before.
    on = text == "1";
    return {};
}

CStatus ReadDeviceFrees(const std::string& path, int& frees) {
    // The caller's value of frees stands when the key is absent or its value is refused.
    const CWholeNumberKey keys[] = {{SERVER_KEY_DEVICE_FREES, 0, 1000, nullptr, &frees}};
    return ReadWholeNumbers(path, keys);
}

CStatus ReadTrustedProxies(const std::string& path, CAddressSet& proxies) {
    CIniFile file;
    file.SetFileName(path.c_str());
    std::string text;
    if (const CIniStatus status =
            file.GetText(SERVER_SECTION, SERVER_KEY_TRUSTED_PROXIES, "", text);
        !status.Ok()) {
        return Fail(status.m_detail);
    }
    // A value of nothing but blanks, tabs and commas, such as " , ", counts as unset like an empty
    // one, and proxies stays as it was.
    if (text.find_first_not_of(" \t,") == std::string::npos) {
        return {};
    }
    // Parsed into a local set, so a list with a bad entry does not leave proxies half changed.
    CAddressSet read;
    if (const CStatus parsed = CAddressSet::Parse(text, read); !parsed.Ok()) {
        return Fail(TrFormat("{1} in [{2}] of the settings file '{3}': {4}",
                             {SERVER_KEY_TRUSTED_PROXIES, SERVER_SECTION, path, parsed.m_detail}));
    }
    proxies = std::move(read);
    return {};
}

// A negative now stands for the current time; a caller can pass a fixed time to have the
// certificate judged at that moment. On failure secrets is untouched, but warning may already have
// been set.
CStatus ReadServerSecrets(const std::string& path, CServerSecrets& secrets, std::string& warning,
                          std::int64_t now) {
    CIniFile file;
    file.SetFileName(path.c_str());
    // Read up front, so a file that cannot be read fails here with its own reason before any key
    // is looked for.
    if (const CIniStatus read = file.Read(); !read.Ok()) {
        return Fail(read.m_detail);
    }
    CServerSecrets read;
    // Has to precede ReadLicenceSettings, which checks the certificate against the m_publicKey
    // stored here.
    PRAVOLY_RETURN_IF_FAILED(ReadPublisherKeys(file, path, read, warning));
    // A string of its own, because ReadLicenceSettings assigns its warning and would overwrite the
    // one from ReadPublisherKeys. If both are set they are joined with a semicolon.
    std::string licenceWarning;
    PRAVOLY_RETURN_IF_FAILED(
        ReadLicenceSettings(file, path, read, now >= 0 ? now : std::time(nullptr), licenceWarning));
    if (!licenceWarning.empty()) {
        warning = warning.empty() ? licenceWarning : warning + "; " + licenceWarning;
    }
    PRAVOLY_RETURN_IF_FAILED(ReadFormTokenSecret(file, path, read));
    PRAVOLY_RETURN_IF_FAILED(ReadPaymentNotifySecret(file, path, read));
    // The only write to the caller's secrets, after every reader has succeeded.
    secrets = std::move(read);
    return {};
}
