// The licence page's HTML.

#include "server/LicencePage.h"

#include <algorithm>
#include <charconv>

#include "platform/text/MessageText.h"
#include "server/Money.h"
#include "server/RegisterPage.h"
#include "server/ServerText.h"

namespace {

// A window size: digits only (empty is 0), at most PAGE_SIZE_MAX.
CStatus ReadSize(const std::map<std::string, std::string>& fields, const char* name, int& size) {
    // Zero stands for "not given": a missing or empty field returns success with it, a refused one
    // leaves it behind, and EffectiveWidth and EffectiveHeight turn it into the default.
    size = 0;
    const auto found = fields.find(name);
    if (found == fields.end() || found->second.empty()) {
        return {};
    }
    const std::string& text = found->second;
    // At most five digits keep the value within 99999, so from_chars cannot overflow an int and
    // its result needs no check. A sign or a space fails the digit test. Leading zeros count
    // towards the length: "00012" reads as 12, "000012" is refused.
    const bool digits = text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
                            return c >= '0' && c <= '9';
                        });
    int value = 0;
    if (digits) {
        std::from_chars(text.data(), text.data() + text.size(), value);
    }
    if (!digits || value > PAGE_SIZE_MAX) {
        return Fail(std::string("参数 ") + name + " 不是 0 到 " + std::to_string(PAGE_SIZE_MAX) +
                    " 之间的整数。");
    }
    size = value;
    return {};
}

// The page's frame: head with its style, then body.
std::string Page(const std::string& nonce, int width, int height, const std::string& body,
                 const std::string& style = {}) {
    // The type scales with the window, within what stays readable.
    const int font = std::clamp(std::min(width / 26, height / 17), 12, 22);
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    // Both divisions are on integers: a 520 by 340 window gives min(20, 20) = 20 px, while the
    // smallest, 160 by 120, gives min(6, 7) = 6, which the clamp raises to 12.
    const std::string f = std::to_string(font);
    const std::string n = EscapeHtml(nonce);
    // The body and style go in as they are, so callers must have escaped any request text in them.
    // The nonce must be the one given to PageSecurityPolicy, or the browser ignores the style
    // block.
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=" +
           w +
           "\">"
           "<title>视频授权</title><style nonce=\"" +
           n +
           "\">"
           "html,body{margin:0;padding:0;width:" +
           w + "px;height:" + h +
           "px;overflow:hidden;"
           "font:" +
           f +
           "px/1.4 sans-serif;color:#222;background:#fff}"
           "main{box-sizing:border-box;width:100%;height:100%;padding:0.8em 1.2em;"
           "display:flex;flex-direction:column;justify-content:center}"
           "h1{font-size:1.2em;margin:0 0 0.3em}p{margin:0 0 0.4em;overflow-wrap:anywhere}"
           "#message{color:#b00020;min-height:1.4em}"
           "label{display:block;margin-top:0.3em}"
           "input{box-sizing:border-box;width:100%;font:inherit;padding:0.2em 0.3em}"
           "button{margin-top:0.7em;font:inherit;padding:0.2em 1.5em}" +
           style + "</style></head><body><main>" + body + "</main></body></html>\n";
}

// The device the page was opened for, carried by its forms.
std::string DeviceField(const CPageRequest& request) {
    // With no device the field is left out altogether, which ReadPageRequest treats the same as an
    // empty one.
    if (request.m_device.empty()) {
        return {};
    }
    return "<input type=\"hidden\" name=\"device\" value=\"" + EscapeHtml(request.m_device) + "\">";
}

// A title of any length leaves room for the price and the button: it
// wraps beside its label and is cut after three lines (its whole text is
// the element's tooltip).
constexpr char kPurchaseStyle[] =
    "#video{display:flex}"
    "#video-title{flex:1 1 0;min-width:0;display:-webkit-box;-webkit-box-orient:vertical;"
    "-webkit-line-clamp:3;overflow:hidden}";

// Zero takes the default width and anything narrower than 160 is raised to it, so 100 lays out as
// 160. The forms carry the raw m_width instead, so a size that was not given stays zero from one
// page to the next.
int EffectiveWidth(const CPageRequest& request) {
    return request.m_width > 0 ? std::max(request.m_width, 160) : PAGE_DEFAULT_WIDTH;
}

// The same rule for the height, with a floor of 120.
int EffectiveHeight(const CPageRequest& request) {
    return request.m_height > 0 ? std::max(request.m_height, 120) : PAGE_DEFAULT_HEIGHT;
}

}  // namespace

const char* PageMessageText(PageMessage message) {
    switch (message) {
        case PageMessage::None:
            return "";
        // One text covers both a wrong name and a wrong password, so the page does not tell which
        // of them failed.
        case PageMessage::WrongPassword:
            return "用户名或密码错误。";
        case PageMessage::NotEntitled:
            return "您没有观看此视频的权限。";
        case PageMessage::Expired:
            return "您观看此视频的权限已过期。";
        case PageMessage::DeviceLimit:
            return "您的设备数量已达上限。";
        case PageMessage::TooManyAttempts:
            return "登录尝试次数过多，请稍后再试。";
        case PageMessage::FormExpired:
            return "页面已过期，请重新登录。";
        case PageMessage::MissingFields:
            return "请输入用户名和密码。";
        case PageMessage::Unavailable:
            return "授权服务暂时不可用，请稍后再试。";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new message lacks its text.
    return "";
}

// Splits on '&' and decodes each name and value. "id=7&&id=8&x" gives id "7" and an empty x: empty
// pairs are skipped and a name without '=' gets an empty value. A part that does not decode
// returns false, with the pairs before it already in fields.
bool ParseFormText(std::string_view text, std::map<std::string, std::string>& fields) {
    std::size_t start = 0;
    // After the last pair start becomes size + 1 and ends the loop. A text that is empty or ends
    // in '&' gives one last empty pair, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            const std::size_t equals = pair.find('=');
            std::string name;
            std::string value;
            // Without '=' the position is npos, so substr takes the whole pair as the name. The
            // npos test must come before the second decode, because npos + 1 wraps to 0 and would
            // read the whole pair as the value too.
            if (!PercentDecode(pair.substr(0, equals), true, name) ||
                (equals != std::string_view::npos &&
                 !PercentDecode(pair.substr(equals + 1), true, value))) {
                return false;
            }
            // emplace keeps an existing entry, so the first of several fields with the same name
            // wins.
            fields.emplace(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

// Fills request step by step, so after a failure it may be partly set and must not be used. The
// forms on the pages post id, dlgx, dlgy and device under the same names, so a post can be read
// like the first address.
CStatus ReadPageRequest(const std::map<std::string, std::string>& fields, CPageRequest& request) {
    const auto id = fields.find("id");
    if (id == fields.end() || id->second.empty()) {
        return Fail("地址中缺少视频编号（参数 id）。");
    }
    if (!CheckVideoId(id->second).Ok()) {
        return Fail("参数 id 不是有效的视频编号。");
    }
    PRAVOLY_RETURN_IF_FAILED(ReadSize(fields, "dlgx", request.m_width));
    PRAVOLY_RETURN_IF_FAILED(ReadSize(fields, "dlgy", request.m_height));
    request.m_videoId = id->second;
    const auto device = fields.find("device");
    if (device != fields.end() && !device->second.empty()) {
        // Exactly 64 lowercase hexadecimal digits, which is 32 bytes; uppercase digits are
        // refused, not converted.
        if (device->second.size() != 64 ||
            device->second.find_first_not_of("0123456789abcdef") != std::string::npos) {
            return Fail("参数 device 不是有效的设备指纹。");
        }
        request.m_device = device->second;
    }
    return {};
}

// Builds the login form, which carries the request along in hidden fields. With PageMessage::None
// the message paragraph stays in place but empty, and its min-height keeps the form from shifting
// when a message appears. The register link's HTML is inserted without escaping.
std::string RenderLoginPage(const CPageRequest& request, const std::string& formToken,
                            const std::string& nonce, PageMessage message, bool registration) {
    const std::string id = EscapeHtml(request.m_videoId);
    std::string body =
        "<h1>视频授权</h1><p id=\"video\">视频编号：<span id=\"video-id\">" + id +
        "</span></p><p id=\"message\" role=\"alert\">" + EscapeHtml(PageMessageText(message)) +
        "</p><form id=\"login\" method=\"post\" action=\"drm.aspx\">"
        "<input type=\"hidden\" name=\"id\" value=\"" +
        id +
        "\">"
        "<input type=\"hidden\" name=\"dlgx\" value=\"" +
        std::to_string(request.m_width) +
        "\">"
        "<input type=\"hidden\" name=\"dlgy\" value=\"" +
        std::to_string(request.m_height) +
        "\">"
        "<input type=\"hidden\" name=\"form_token\" value=\"" +
        EscapeHtml(formToken) + "\">" + DeviceField(request) +
        "<label for=\"user\">用户名</label>"
        "<input id=\"user\" name=\"user\" autocomplete=\"username\" maxlength=\"64\" autofocus>"
        "<label for=\"password\">密码</label>"
        "<input id=\"password\" name=\"password\" type=\"password\" "
        "autocomplete=\"current-password\" maxlength=\"1024\">"
        "<button id=\"submit\" type=\"submit\">登录</button>" +
        (registration ? RegisterLinkHtml(request) : std::string()) +
        "</form>"
        // autofocus alone is not honoured by every embedded browser.
        "<script nonce=\"" +
        EscapeHtml(nonce) + "\">document.getElementById(\"user\").focus();</script>";
    // The link's style is added only when the link itself is on the page.
    return Page(nonce, EffectiveWidth(request), EffectiveHeight(request), body,
                registration ? REGISTER_LINK_STYLE : "");
}

// Lends the common frame and window size to pages whose body is built elsewhere; that code must
// escape its own text, as nothing is escaped here.
std::string RenderPageFrame(const CPageRequest& request, const std::string& nonce,
                            const std::string& body, const std::string& style) {
    return Page(nonce, EffectiveWidth(request), EffectiveHeight(request), body, style);
}

// Shows the offer, and the form to confirm it only when the balance covers the price. The offer's
// ticket goes back in the "purchase" field, beside the form token.
std::string RenderPurchasePage(const CPageRequest& request, const std::string& formToken,
                               const std::string& nonce, const CPurchaseOffer& offer) {
    const std::string id = EscapeHtml(request.m_videoId);
    const std::string price = EscapeHtml(FormatFen(offer.m_priceFen));
    const std::string balance = EscapeHtml(FormatFen(offer.m_balanceFen));
    // A balance equal to the price is enough.
    const bool covered = offer.m_balanceFen >= offer.m_priceFen;
    std::string message;
    // A shortfall is reported ahead of a changed price, as there is then nothing to confirm. The
    // difference is positive in this branch: a price of 1990 fen and a balance of 500 leave 1490
    // missing.
    if (!covered) {
        message = "余额不足：价格 " + price + " 元，您的余额 " + balance + " 元，还差 " +
                  EscapeHtml(FormatFen(offer.m_priceFen - offer.m_balanceFen)) + " 元。";
    } else if (offer.m_priceChanged) {
        message = "价格已变更，请确认新的价格。";
    }
    // Either value is already escaped here, quotes included, so it fits both the tooltip attribute
    // and the element's text.
    const std::string title = offer.m_title.empty() ? id : EscapeHtml(offer.m_title);
    // An offer without m_days is shown as permanent. The test is for presence, not value, so a
    // period of 0 would be shown as 0 days.
    std::string body =
        "<h1>购买视频</h1><p id=\"video\">视频：<span id=\"video-title\" title=\"" + title + "\">" +
        title + "</span></p><p>价格：<span id=\"price\">" + price +
        "</span> 元</p><p>观看期限：<span id=\"period\">" +
        (offer.m_days ? std::to_string(*offer.m_days) + " 天" : std::string("永久")) +
        "</span></p><p>您的余额：<span id=\"balance\">" + balance +
        "</span> 元</p><p id=\"message\" role=\"alert\">" + message + "</p>";
    if (covered) {
        // The ticket sits in a hidden field and the button has no name, so disabling the button
        // during submit takes nothing out of the post. The handler tests the button before
        // disabling it; the other order would stop the first submit as well.
        body +=
            "<form id=\"purchase\" method=\"post\" action=\"drm.aspx\">"
            "<input type=\"hidden\" name=\"id\" value=\"" +
            id + "\"><input type=\"hidden\" name=\"dlgx\" value=\"" +
            std::to_string(request.m_width) + "\"><input type=\"hidden\" name=\"dlgy\" value=\"" +
            std::to_string(request.m_height) +
            "\"><input type=\"hidden\" name=\"form_token\" value=\"" + EscapeHtml(formToken) +
            "\">" + DeviceField(request) + "<input type=\"hidden\" name=\"purchase\" value=\"" +
            EscapeHtml(offer.m_ticket) +
            "\"><button id=\"confirm\" type=\"submit\" autofocus>确认购买</button></form>"
            // A second click while the first post is on its way sends
            // nothing more (the server would charge once all the same).
            "<script nonce=\"" +
            EscapeHtml(nonce) +
            "\">var b=document.getElementById(\"confirm\");b.focus();"
            "document.getElementById(\"purchase\").addEventListener(\"submit\","
            "function(e){if(b.disabled){e.preventDefault();}b.disabled=true;});</script>";
    }
    return Page(nonce, EffectiveWidth(request), EffectiveHeight(request), body, kPurchaseStyle);
}

// Lists the devices in one form. A browser posts only the pressed submit button's name and value,
// so "free" arrives with the ticket of the chosen device alone.
std::string RenderDevicePage(const CPageRequest& request, const std::string& formToken,
                             const std::string& nonce, const CDeviceChoice& choice) {
    const std::string id = EscapeHtml(request.m_videoId);
    std::string body =
        "<h1>授权设备</h1><p id=\"message\" role=\"alert\">" + EscapeHtml(choice.m_message) +
        "</p><p>您的授权设备数量已达上限（" + std::to_string(choice.m_limit) +
        " 台）。要在这台设备上观看，请先释放一台设备：</p>"
        "<form id=\"devices\" method=\"post\" action=\"drm.aspx\">"
        "<input type=\"hidden\" name=\"id\" value=\"" +
        id + "\"><input type=\"hidden\" name=\"dlgx\" value=\"" + std::to_string(request.m_width) +
        "\"><input type=\"hidden\" name=\"dlgy\" value=\"" + std::to_string(request.m_height) +
        "\"><input type=\"hidden\" name=\"form_token\" value=\"" + EscapeHtml(formToken) + "\">" +
        DeviceField(request) + "<ul id=\"device-list\">";
    for (const CDeviceEntry& device : choice.m_devices) {
        body += "<li>设备 <code>" + EscapeHtml(device.m_shown) + "</code>，最近使用：" +
                EscapeHtml(device.m_lastUse);
        // With no releases left the devices are still listed, but without buttons. The viewer sees
        // m_shown, while the post carries m_ticket.
        if (choice.m_freesLeft > 0) {
            body += " <button type=\"submit\" name=\"free\" value=\"" +
                    EscapeHtml(device.m_ticket) + "\">释放</button>";
        }
        body += "</li>";
    }
    body +=
        "</ul></form><p id=\"frees\">" +
        (choice.m_freesLeft > 0 ? "30 天内还可释放 " + std::to_string(choice.m_freesLeft) + " 次。"
                                : std::string("30 天内的释放次数已用完。")) +
        "</p>";
    return Page(nonce, EffectiveWidth(request), EffectiveHeight(request), body);
}

// The script reads the link's href back from the document, where the browser has already undone
// the HTML escaping. location.replace leaves no history entry, so Back does not return here and
// hand over again. If the script does not run, the link still works.
std::string RenderHandOverPage(const CPageRequest& request, const std::string& handOverUrl,
                               const std::string& nonce) {
    // The address travels in an attribute, so the script holds no request
    // text at all.
    const std::string body =
        "<h1>视频授权</h1><p>登录成功，正在打开视频……</p>"
        "<p><a id=\"handover\" href=\"" +
        EscapeHtml(handOverUrl) +
        "\">若视频未自动打开，请点击此处。</a></p>"
        "<script nonce=\"" +
        EscapeHtml(nonce) +
        "\">location.replace(document.getElementById(\"handover\").href);</script>";
    return Page(nonce, EffectiveWidth(request), EffectiveHeight(request), body);
}

// Needs no CPageRequest and so uses the default size, which lets it report an address that
// ReadPageRequest refused.
std::string RenderErrorPage(const std::string& message, const std::string& nonce) {
    return Page(
        nonce, PAGE_DEFAULT_WIDTH, PAGE_DEFAULT_HEIGHT,
        "<h1>视频授权</h1><p id=\"message\" role=\"alert\">" + EscapeHtml(message) + "</p>");
}

// Encoding both values keeps an '&' or '=' inside them from being read as a separator. The result
// is not yet escaped for HTML; RenderHandOverPage does that.
std::string HandOverUrl(const std::string& code, const std::string& videoId) {
    return std::string(HAND_OVER_PREFIX) + "code=" + PercentEncode(code) +
           "&id=" + PercentEncode(videoId);
}

// Makes text fit for element content and quoted attributes, but not for use inside a script.
// Escape once only, since a second pass would escape the '&' of the first. The bytes of UTF-8
// Chinese text match none of the cases and pass unchanged.
std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Everything not listed is blocked, so an image, an inline style attribute or an onclick added to
// a page would not work without a change here. Scripts and style blocks need this nonce, which
// goes in unescaped and so must hold no quote or semicolon. form-action 'self' is what lets the
// forms post to drm.aspx.
std::string PageSecurityPolicy(const std::string& nonce) {
    return "default-src 'none'; style-src 'nonce-" + nonce + "'; script-src 'nonce-" + nonce +
           "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}
