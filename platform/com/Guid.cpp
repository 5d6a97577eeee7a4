/*
 * Converts identifiers to text and back. GuidToString does the formatting and the two UTF-16
 * writers build on its result, while CLSIDFromString leaves the parsing to ParseGuid and turns its
 * outcome into a status.
 */
#include "platform/com/Guid.h"

#include <cstdio>
#include <string>

std::string GuidToString(REFGUID guid) {
    char text[kGuidTextLength + 1];
    // Zero padding keeps the length fixed: a Data1 of 0x1A prints as 0000001A. The return below
    // relies on this when it takes exactly kGuidTextLength characters.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                  static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return std::string(text, kGuidTextLength);
}

std::u16string GuidToU16String(REFGUID guid) {
    const std::string narrow = GuidToString(guid);
    return std::u16string(narrow.begin(), narrow.end());  // ASCII only
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID pclsid) {
    if (text == nullptr || pclsid == nullptr) {
        return E_INVALIDARG;
    }
    const std::optional<GUID> guid = ParseGuid(std::u16string_view(text));
    if (!guid) {
        *pclsid = GUID_NULL;
        return CO_E_CLASSSTRING;
    }
    *pclsid = *guid;
    return S_OK;
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
    // The text needs 38 characters and a NUL, so 39 is the smallest size accepted; below that the
    // buffer is left untouched.
    if (buffer == nullptr || cchMax < static_cast<int>(kGuidTextLength) + 1) {
        return 0;
    }
    const std::u16string text = GuidToU16String(guid);
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    return static_cast<int>(text.size()) + 1;
}
