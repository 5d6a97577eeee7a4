// The licence page's registration form.

#include "server/RegisterPage.h"

#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "server/ServerText.h"

namespace {

// The query that names the same video and window on another of the pages.
std::string SameRequestQuery(const CPageRequest& request) {
    return "id=" + PercentEncode(request.m_videoId) + "&dlgx=" + std::to_string(request.m_width) +
           "&dlgy=" + std::to_string(request.m_height);
}

// Labels beside their fields, so that three fields fit the window as the
// login form's two do.
constexpr char kRegisterStyle[] =
    "#fields{display:grid;grid-template-columns:auto 1fr;gap:0.3em 0.6em;align-items:center;"
    "margin-top:0.2em}"
    "#fields label{margin:0;white-space:nowrap}"
    "#login-link{margin-left:1em}";

bool AboutThePassword(RegisterMessage message) {
    return message == RegisterMessage::PasswordTooShort ||
           message == RegisterMessage::PasswordTooLong ||
           message == RegisterMessage::PasswordsDiffer;
}

}  // namespace

const char* RegisterMessageText(RegisterMessage message) {
    switch (message) {
        case RegisterMessage::None:
            return "";
        case RegisterMessage::MissingFields:
            return "请输入用户名，并输入两次密码。";
        case RegisterMessage::NameNotAllowed:
            return "此用户名不可用：用户名为 1 到 64 字节，不能含空格或控制字符。";
        case RegisterMessage::PasswordTooShort:
            return "密码至少需要 8 个字符。";
        case RegisterMessage::PasswordTooLong:
            return "密码不能超过 1024 字节。";
        case RegisterMessage::PasswordsDiffer:
            return "两次输入的密码不一致。";
        case RegisterMessage::NameTaken:
            return "此用户名已被注册，请换一个。";
        case RegisterMessage::TooManyAttempts:
            return "注册尝试次数过多，请稍后再试。";
        case RegisterMessage::FormExpired:
            return "页面已过期，请重新提交。";
        case RegisterMessage::Unavailable:
            return PageMessageText(PageMessage::Unavailable);
    }
    return "";
}

RegisterMessage CheckRegistrationFields(const std::string& user, const std::string& password,
                                        const std::string& again) {
    if (user.empty() || password.empty() || again.empty()) {
        return RegisterMessage::MissingFields;
    }
    if (!CheckUserName(user).Ok()) {
        return RegisterMessage::NameNotAllowed;
    }
    if (password.size() > REGISTER_PASSWORD_MAX_BYTES) {
        return RegisterMessage::PasswordTooLong;
    }
    if (CountUtf8Characters(password) < REGISTER_PASSWORD_MIN_CHARACTERS) {
        return RegisterMessage::PasswordTooShort;
    }
    if (password != again) {
        return RegisterMessage::PasswordsDiffer;
    }
    return RegisterMessage::None;
}

std::string RenderRegisterPage(const CPageRequest& request, const std::string& formToken,
                               const std::string& nonce, RegisterMessage message,
                               const std::string& user) {
    const std::string id = EscapeHtml(request.m_videoId);
    const std::string body =
        "<h1>注册</h1><p id=\"video\">视频编号：<span id=\"video-id\">" + id +
        "</span></p><p id=\"message\" role=\"alert\">" + EscapeHtml(RegisterMessageText(message)) +
        "</p><form id=\"register-form\" method=\"post\" action=\"register\">"
        "<input type=\"hidden\" name=\"id\" value=\"" +
        id + "\"><input type=\"hidden\" name=\"dlgx\" value=\"" + std::to_string(request.m_width) +
        "\"><input type=\"hidden\" name=\"dlgy\" value=\"" + std::to_string(request.m_height) +
        "\"><input type=\"hidden\" name=\"form_token\" value=\"" + EscapeHtml(formToken) +
        "\"><div id=\"fields\">"
        "<label for=\"user\">用户名</label>"
        "<input id=\"user\" name=\"user\" autocomplete=\"username\" maxlength=\"64\" value=\"" +
        EscapeHtml(user) +
        "\">"
        "<label for=\"password\">密码</label>"
        "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"new-password\" "
        "maxlength=\"1024\" placeholder=\"至少 8 个字符\">"
        "<label for=\"password-again\">确认密码</label>"
        "<input id=\"password-again\" name=\"password_again\" type=\"password\" "
        "autocomplete=\"new-password\" maxlength=\"1024\"></div>"
        "<button id=\"submit\" type=\"submit\">注册</button>"
        "<a id=\"login-link\" href=\"" +
        EscapeHtml("drm.aspx?" + SameRequestQuery(request)) +
        "\">返回登录</a></form>"
        // The field the message is about takes the focus (the user name's
        // otherwise), as autofocus alone is not honoured everywhere.
        "<script nonce=\"" +
        EscapeHtml(nonce) + "\">document.getElementById(\"" +
        (AboutThePassword(message) ? "password" : "user") + "\").focus();</script>";
    return RenderPageFrame(request, nonce, body, kRegisterStyle);
}

std::string RegisterLinkHtml(const CPageRequest& request) {
    return "<a id=\"register\" href=\"" + EscapeHtml("register?" + SameRequestQuery(request)) +
           "\">注册</a>";
}
