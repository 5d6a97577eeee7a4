#pragma once
// The licence page's registration form (AllowRegistration=1 in [SERVER]): a
// viewer without an account chooses a user name and a password and is then
// logged in as by the login form. In Simplified Chinese, laid out for the
// player's window like the login form; every text from a request is
// escaped before it meets the page.
//
//   GET  /drm/register?id=VIDEO_ID&dlgx=WIDTH&dlgy=HEIGHT   the form
//   POST /drm/register (id, dlgx, dlgy, form_token, user, password,
//                       password_again)
//
// The login form links to it (注册) with the same id, dlgx and dlgy, and it
// links back (返回登录); both addresses are relative, so the pages keep
// working under a reverse proxy's prefix and share the form cookie of their
// folder.

#include <cstddef>
#include <string>
#include <string_view>

#include "server/LicencePage.h"

// The registration form's path.
inline constexpr char REGISTER_PAGE_PATH[] = "/drm/register";

// The fewest characters (code points) of a new password; the most bytes
// are the login's limit.
inline constexpr std::size_t REGISTER_PASSWORD_MIN_CHARACTERS = 8;
inline constexpr std::size_t REGISTER_PASSWORD_MAX_BYTES = 1024;

// Why a registration made no account, each with its message on the page.
enum class RegisterMessage {
    None,
    MissingFields,
    NameNotAllowed,  // not a user name `user add` takes (CheckUserName)
    PasswordTooShort,
    PasswordTooLong,
    PasswordsDiffer,
    NameTaken,
    TooManyAttempts,
    FormExpired,  // the form's token is missing or does not match its cookie
    Unavailable,
};

// The Chinese text of a message.
[[nodiscard]] const char* RegisterMessageText(RegisterMessage message);

// The checks of the form's fields that need neither the store nor the
// password's hash, in the order the page reports them: all filled in, a
// user name as CheckUserName allows, a password of at least
// REGISTER_PASSWORD_MIN_CHARACTERS characters and at most
// REGISTER_PASSWORD_MAX_BYTES bytes, typed the same twice. None when the
// fields pass.
[[nodiscard]] RegisterMessage CheckRegistrationFields(const std::string& user,
                                                      const std::string& password,
                                                      const std::string& again);

// The registration page: the form with formToken (the caller sets it as the
// cookie too), user (what was typed, or empty) in its field, and message.
// The focus goes to the field the message is about.
[[nodiscard]] std::string RenderRegisterPage(const CPageRequest& request,
                                             const std::string& formToken, const std::string& nonce,
                                             RegisterMessage message, const std::string& user);

// The login form's link to the registration form for the same request.
[[nodiscard]] std::string RegisterLinkHtml(const CPageRequest& request);

// The style the link needs on the login form.
inline constexpr char REGISTER_LINK_STYLE[] = "#register{margin-left:1em}";
