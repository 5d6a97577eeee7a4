#pragma once
// The publisher's secrets the licence server reads at start: KeySeed and
// PublicKey in [CONFIG] of a settings file in conf.ini's form. The values
// are never printed: messages name the file and the key only.

#include <cstdint>
#include <string>

#include "platform/text/Status.h"
#include "server/ClientAddress.h"
#include "server/HttpServer.h"
#include "server/LoginThrottle.h"

// The key that holds the publisher's public key, as `pravoly-cli keygen`
// prints it ("; PublicKey=..."), uncommented.
inline constexpr char SERVER_KEY_PUBLIC_KEY[] = "PublicKey";

struct CServerSecrets {
    std::string m_keySeed;    // 40 letters and digits
    std::string m_publicKey;  // 44 base64 characters
    // The server's own licence signing key (Ed25519, 44 base64 characters,
    // as `keygen` prints it) and the publisher's certificate for it; both
    // empty: the server issues no licences.
    std::string m_licenceSigningKey;
    std::string m_licenceCertificate;
    // How long a licence holds when the grant has no sooner expiry.
    std::int64_t m_licenceLifetimeSeconds = 30 * 86400;
    // The key of the login form's tokens (FormToken.h); empty: the one kept
    // with the database.
    std::string m_formTokenSecret;
    // The key of the payment provider's notifications (PaymentNotify.h);
    // empty: the server takes none (POST /payment/notify answers 404).
    std::string m_paymentNotifySecret;
};

// The optional section of the login limits, and its keys (whole numbers
// above 0); a key that is missing keeps the limit's default.
inline constexpr char SERVER_SECTION[] = "SERVER";
inline constexpr char SERVER_KEY_FAILURES_PER_USER[] = "LoginFailuresPerUser";
inline constexpr char SERVER_KEY_ATTEMPTS_PER_ADDRESS[] = "LoginAttemptsPerAddress";
inline constexpr char SERVER_KEY_LOGIN_WINDOW[] = "LoginWindowSeconds";
inline constexpr char SERVER_KEY_FAILURES_PER_USER_HOUR[] = "LoginFailuresPerUserPerHour";
inline constexpr char SERVER_KEY_LOGIN_DELAY_CEILING[] = "LoginDelayCeilingSeconds";
// The addresses and networks of the reverse proxies whose X-Forwarded-For
// is believed under --behind-proxy, separated by blanks or commas; default
// the loopback (127.0.0.0/8 and ::1).
inline constexpr char SERVER_KEY_TRUSTED_PROXIES[] = "TrustedProxies";
// The key of the login form's tokens: at least 32 characters without
// blanks; a file holding it must be the owner's alone. Without it the
// server makes one on first start and keeps it with the database.
inline constexpr char SERVER_KEY_FORM_TOKEN_SECRET[] = "FormTokenSecret";
// The secret shared with the payment provider, which signs its top-up
// notifications with it (PaymentNotify.h): its text as UTF-8 bytes, at
// least 16 bytes without control characters; a file holding it must be the
// owner's alone. Without it the server takes no notifications.
inline constexpr char SERVER_KEY_PAYMENT_NOTIFY_SECRET[] = "PaymentNotifySecret";
// The licence settings of [SERVER]: the server's licence signing key, the
// publisher's certificate for it (`pravoly-cli certify-license-key`), and
// the licence lifetime in days (a whole number above 0; default 30).
inline constexpr char SERVER_KEY_LICENCE_SIGNING_KEY[] = "LicenseSigningKey";
inline constexpr char SERVER_KEY_LICENCE_CERTIFICATE[] = "LicenseKeyCertificate";
inline constexpr char SERVER_KEY_LICENCE_DAYS[] = "LicenseLifetimeDays";

// The HTTP limits of [SERVER] (HttpServer.h), whole numbers; a key that is
// missing keeps the default.
inline constexpr char SERVER_KEY_HEADER_LIMIT[] = "HeaderLimitBytes";
inline constexpr char SERVER_KEY_HEADER_TIMEOUT[] = "HeaderTimeoutSeconds";
inline constexpr char SERVER_KEY_BODY_LIMIT[] = "BodyLimitBytes";
inline constexpr char SERVER_KEY_BODY_TIMEOUT[] = "BodyTimeoutSeconds";
inline constexpr char SERVER_KEY_KEEP_ALIVE_TIMEOUT[] = "KeepAliveTimeoutSeconds";
inline constexpr char SERVER_KEY_REQUESTS_PER_CONNECTION[] = "RequestsPerConnection";
inline constexpr char SERVER_KEY_CONNECTIONS_PER_ADDRESS[] = "ConnectionsPerAddress";
inline constexpr char SERVER_KEY_MAX_CONNECTIONS[] = "MaxConnections";
inline constexpr char SERVER_KEY_WRITE_TIMEOUT[] = "WriteTimeoutSeconds";

// Self-registration on the licence page (RegisterPage.h) in [SERVER]:
// AllowRegistration 0 (the default: no registration) or 1, and how many
// registrations one client may attempt in a window (whole numbers above 0).
inline constexpr char SERVER_KEY_ALLOW_REGISTRATION[] = "AllowRegistration";
inline constexpr char SERVER_KEY_REGISTRATIONS_PER_ADDRESS[] = "RegistrationsPerAddress";
inline constexpr char SERVER_KEY_REGISTRATION_WINDOW[] = "RegistrationWindowSeconds";
// How many of their devices a viewer may free on the licence page in 30
// days (default 2; 0: none).
inline constexpr char SERVER_KEY_DEVICE_FREES[] = "DeviceFreesPer30Days";
inline constexpr int DEVICE_FREES_DEFAULT = 2;

// The web console under /admin/ (AdminConsole.h) in [SERVER]: AdminConsole
// 0 (the default: off, 404 there) or 1.
inline constexpr char SERVER_KEY_ADMIN_CONSOLE[] = "AdminConsole";

// Reads AdminConsole of [SERVER] into on (false when missing); false with
// a message naming the key when its value is neither 0 nor 1.
[[nodiscard]] CStatus ReadAdminConsole(const std::string& path, bool& on);

struct CRegistrationSettings {
    bool m_allowed = false;
    int m_attemptsPerAddress = 10;  // registrations one client may attempt in a window
    std::int64_t m_windowSeconds = 3600;
};

// Reads the registration keys of [SERVER] into settings (a key that is
// missing keeps its default); a failure with a message naming the key whose
// value is not allowed.
[[nodiscard]] CStatus ReadRegistrationSettings(const std::string& path,
                                               CRegistrationSettings& settings);

// Reads DeviceFreesPer30Days of [SERVER] into frees (kept when missing); a
// failure with a message naming the key when its value is not allowed.
[[nodiscard]] CStatus ReadDeviceFrees(const std::string& path, int& frees);

// Reads the HTTP limits of [SERVER] into limits; a failure with a message
// naming the key whose value is not a whole number in its range.
[[nodiscard]] CStatus ReadHttpLimits(const std::string& path, CHttpLimits& limits);

// Reads the login limits of [SERVER] into limits; a failure with a message
// naming the key whose value is not a whole number above 0.
[[nodiscard]] CStatus ReadLoginLimits(const std::string& path, CLoginLimits& limits);

// Reads TrustedProxies of [SERVER] into proxies (left as it is when the key
// is missing or empty); a failure with a message naming the entry that is
// not an address or a network.
[[nodiscard]] CStatus ReadTrustedProxies(const std::string& path, CAddressSet& proxies);

// Reads and checks the secrets. A failure, with a message naming the file
// and the key that is missing or malformed, when they are not usable;
// warning is set (the call still succeeds) when the file also holds the
// signing key, which a server has no use for, or holds no licence signing
// key. A licence signing key needs an owner-only file and a certificate that
// the publisher's PublicKey verifies, that names this key and has not
// expired at now.
[[nodiscard]] CStatus ReadServerSecrets(const std::string& path, CServerSecrets& secrets,
                                        std::string& warning, std::int64_t now = -1);
