#include "AsciiField.h"

#include "Utf16Text.h"

CRightsStatus MakeAsciiField(std::u16string_view text, std::string_view what, unsigned version,
                             std::string& out) {
    out.clear();
    std::string utf8;
    if (!Utf16ToUtf8(text, utf8)) {
        return {RightsError::TextInvalid, "The " + std::string(what) +
                                              " contains a lone UTF-16 surrogate, which is not a "
                                              "character."};
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string field;
    field.reserve(utf8.size());
    for (char c : utf8) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte <= 0x7E && (byte != '%' || version < 2)) {
            field += c;
        } else {
            field += '%';
            field += kHex[byte >> 4];
            field += kHex[byte & 0x0F];
        }
    }
    out = std::move(field);
    return CRightsStatus::Ok();
}
