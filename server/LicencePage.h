#pragma once
// The licence page as text: what its address may carry, the login form in
// Simplified Chinese laid out for the player's window, the hand-over to the
// player, and the messages that say why there is none. Every text from a
// request is escaped before it meets the page.
//
//   GET  /drm/drm.aspx?id=VIDEO_ID&dlgx=WIDTH&dlgy=HEIGHT   the form
//   POST /drm/drm.aspx (id, dlgx, dlgy, form_token, user, password)
//   success: the page navigates to pravoly://licence?code=CODE&id=VIDEO_ID

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Status.h"

// The window size used when the address asks for the default (0).
inline constexpr int PAGE_DEFAULT_WIDTH = 502;
inline constexpr int PAGE_DEFAULT_HEIGHT = 370;
// The largest window size a request may name.
inline constexpr int PAGE_SIZE_MAX = 10000;

// The scheme and host of the hand-over address the player catches.
inline constexpr char HAND_OVER_PREFIX[] = "pravoly://licence?";

// What the page's address says.
struct CPageRequest {
    std::string m_videoId;
    int m_width = 0;  // as asked, 0: the default
    int m_height = 0;
    // The fingerprint of the device the player opened the page for (the
    // address's device, 64 lower-case hexadecimal digits); empty: not said.
    std::string m_device;
};

// Why a login gave no code, each with its message on the page.
enum class PageMessage {
    None,
    WrongPassword,  // also for an unknown user name
    NotEntitled,
    Expired,
    DeviceLimit,  // the licence step's refusal, shown by the player
    TooManyAttempts,
    FormExpired,  // the form's token is missing or does not match its cookie
    MissingFields,
    Unavailable,
};

// The Chinese text of a message.
[[nodiscard]] const char* PageMessageText(PageMessage message);

// Parameters of a query string or a form body (application/x-www-form-
// urlencoded): '+' is a blank, %XX a byte; the first of a repeated name
// wins. False for a malformed percent escape.
[[nodiscard]] bool ParseFormText(std::string_view text, std::map<std::string, std::string>& fields);

// Reads id, dlgx and dlgy. A failure with a Chinese message naming the
// parameter when id is missing or not a video ID, or dlgx or dlgy is not a
// whole number from 0 to PAGE_SIZE_MAX (empty counts as 0).
[[nodiscard]] CStatus ReadPageRequest(const std::map<std::string, std::string>& fields,
                                      CPageRequest& request);

// The login page. formToken goes into the form (and the caller sets it as
// the cookie); nonce allows the page's own style and script; registration
// adds the link 注册 to the registration form (RegisterPage.h).
[[nodiscard]] std::string RenderLoginPage(const CPageRequest& request, const std::string& formToken,
                                          const std::string& nonce, PageMessage message,
                                          bool registration = false);

// A page of the licence window around body: the head with the page's
// style, and style's rules after it, sized for the request's window.
[[nodiscard]] std::string RenderPageFrame(const CPageRequest& request, const std::string& nonce,
                                          const std::string& body, const std::string& style = {});

// What the purchase page offers a viewer who logged in without a valid
// grant for a video that is for sale.
struct CPurchaseOffer {
    std::string m_title;  // empty: the page names the video by its ID
    std::int64_t m_priceFen = 0;
    std::optional<int> m_days;  // the viewing period; none: for ever
    std::int64_t m_balanceFen = 0;
    std::string m_ticket;         // the purchase's signed ticket (FormToken.h)
    bool m_priceChanged = false;  // the price shown is new since the last form
};

// The purchase page: the video, its price and viewing period, the
// viewer's balance and a 确认购买 button that posts the ticket (Enter
// confirms); when the balance is short, how much is missing in place of
// the button.
[[nodiscard]] std::string RenderPurchasePage(const CPageRequest& request,
                                             const std::string& formToken, const std::string& nonce,
                                             const CPurchaseOffer& offer);

// One of the viewer's devices on the device page.
struct CDeviceEntry {
    std::string m_shown;    // the first digits of its fingerprint
    std::string m_lastUse;  // a day, YYYY-MM-DD
    std::string m_ticket;   // the signed ticket that frees it (FormToken.h)
};

// The device page: the grant's devices are all taken and the device the
// page was opened for is not one of them.
struct CDeviceChoice {
    int m_limit = 0;
    int m_freesLeft = 0;  // the viewer's frees left in 30 days
    std::vector<CDeviceEntry> m_devices;
    std::string m_message;  // a message above the list (a refusal), or empty
};

// The device page: the limit, the devices with their last use and a 释放
// button each (while frees are left), and the frees left.
[[nodiscard]] std::string RenderDevicePage(const CPageRequest& request,
                                           const std::string& formToken, const std::string& nonce,
                                           const CDeviceChoice& choice);

// The page that hands the code to the player by navigating to handOverUrl.
[[nodiscard]] std::string RenderHandOverPage(const CPageRequest& request,
                                             const std::string& handOverUrl,
                                             const std::string& nonce);

// A short page for a request the page cannot serve: an address refused
// (400) or the database away (503).
[[nodiscard]] std::string RenderErrorPage(const std::string& message, const std::string& nonce);

// pravoly://licence?code=CODE&id=VIDEO_ID with both percent-encoded.
[[nodiscard]] std::string HandOverUrl(const std::string& code, const std::string& videoId);

// Text made safe inside HTML text and quoted attribute values.
[[nodiscard]] std::string EscapeHtml(std::string_view text);

// The Content-Security-Policy of a page with this nonce.
[[nodiscard]] std::string PageSecurityPolicy(const std::string& nonce);
