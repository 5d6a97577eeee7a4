#pragma once
// The login form's token: proof that the form posted back is one this
// server (or another instance on the same database) handed out, and not
// long ago. The token is
//
//   base64url without padding of  random (16) ‖ issued (8) ‖ mac (32)
//
// where issued is the time the form was made (seconds since the epoch,
// big-endian) and mac is HMAC-SHA256 under the server's form secret of the
// label "pravoly form token", random and issued. The page puts it in the
// form and in the cookie; a POST must carry it in both, and it must be a
// token the server made less than FORM_TOKEN_LIFETIME_SECONDS ago.

#include <cstdint>
#include <string>

#include "server/LicenceDatabase.h"

// How long a form's token holds: as long as its cookie (Max-Age).
inline constexpr std::int64_t FORM_TOKEN_LIFETIME_SECONDS = 1800;
// The name under which the store keeps the secret of the form tokens.
inline constexpr char FORM_TOKEN_SECRET_NAME[] = "form_token";

// A token for a form made at now under secret; empty when the random source
// fails.
[[nodiscard]] std::string IssueFormToken(const std::string& secret, std::int64_t now);

// Whether token is one IssueFormToken made under secret at most
// FORM_TOKEN_LIFETIME_SECONDS before now (and no later than a minute past
// now, for instances whose clocks differ a little). The mac is compared in
// constant time.
[[nodiscard]] bool CheckFormToken(const std::string& secret, const std::string& token,
                                  std::int64_t now);

// The purchase form's ticket: proof that the viewer logged in and was
// offered the video at the price, with the purchase's key (its
// idempotency key: the same ticket posted twice is one purchase). It is
//
//   base64url(text) "." base64url(mac)
//
// where text is user, video ID, price in fen, key (32 hexadecimal digits)
// and issued (seconds), each ended by a line feed, and mac is HMAC-SHA256
// under the form secret of the label "pravoly purchase ticket" and text.
// It holds FORM_TOKEN_LIFETIME_SECONDS, as the form's token.
struct CPurchaseTicket {
    std::string m_user;
    std::string m_videoId;
    std::int64_t m_priceFen = 0;
    std::string m_key;
    std::int64_t m_issued = 0;  // not read back
};

// A ticket for the offer made at now, with a new key; empty when the random
// source fails.
[[nodiscard]] std::string IssuePurchaseTicket(const std::string& secret, const std::string& user,
                                              const std::string& videoId, std::int64_t priceFen,
                                              std::int64_t now);
// Reads a ticket IssuePurchaseTicket made under secret that still holds at
// now; false for any other text.
[[nodiscard]] bool CheckPurchaseTicket(const std::string& secret, const std::string& text,
                                       std::int64_t now, CPurchaseTicket& ticket);

// The device page's ticket: proof that the viewer logged in and may free
// the device named, made as the purchase ticket is with the label
// "pravoly device free ticket" and user, video ID and device.
struct CDeviceFreeTicket {
    std::string m_user;
    std::string m_videoId;
    std::string m_device;
};

[[nodiscard]] std::string IssueDeviceFreeTicket(const std::string& secret, const std::string& user,
                                                const std::string& videoId,
                                                const std::string& device, std::int64_t now);
[[nodiscard]] bool CheckDeviceFreeTicket(const std::string& secret, const std::string& text,
                                         std::int64_t now, CDeviceFreeTicket& ticket);

// bytes random bytes as URL-safe base64 without padding (nonces, session
// secrets, hand-over codes); empty when the random source fails.
[[nodiscard]] std::string RandomToken(std::size_t bytes);

// A new secret: 32 random bytes in base64; empty when the random source
// fails.
[[nodiscard]] std::string MakeFormTokenSecret();

// The secret kept with the database, made and stored on the first call on
// a database that has none, so that every instance on it accepts the forms
// of the others.
[[nodiscard]] CStoreStatus KeptFormTokenSecret(ILicenceDatabase& store, std::string& secret);
