#include "rights/AsciiField.h"

#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

const char* AsciiFieldName(EAsciiField field) {
    return field == EAsciiField::KeyId ? Tr("key ID") : Tr("licence URL");
}

HRESULT MakeAsciiField(std::u16string_view text, EAsciiField field, unsigned version,
                       std::string& out, HRESULT refusal) {
    out.clear();
    const bool escapePercent = field == EAsciiField::KeyId && version >= 2;
    std::string utf8;
    DWORD error = 0;
    if (!Utf16ToMultiByte(CP_UTF8, text, utf8, error)) {
        return RightsFail(refusal,
                          TrFormat("The {1} contains a lone UTF-16 surrogate, which is not a "
                                   "character.",
                                   {AsciiFieldName(field)}));
    }
    std::string ascii;
    ascii.reserve(utf8.size());
    for (char c : utf8) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x21 && byte <= 0x7E && (byte != '%' || !escapePercent)) {
            ascii += c;
        } else {
            AppendPercentEscape(ascii, byte);
        }
    }
    out = std::move(ascii);
    return S_OK;
}
