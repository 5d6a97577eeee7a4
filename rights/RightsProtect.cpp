/*
 * Gathers a signed header, a content key, a key ID and an input path, and refuses values that do
 * not fit together before a file is protected. The setters may come in any order: those for the
 * header, key and key ID compare the new value with what is already held, and a missing partner
 * counts as a match. ProtectFile then demands all four values, repeats the comparisons, reserves
 * the header's nonce and leaves the writing to ProtectToFile.
 */
#include "rights/RightsProtect.h"

#include <optional>
#include <string_view>

#include "platform/com/MessageTable.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/NonceRegistry.h"
#include "rights/ProtectedFile.h"
#include "rights/RightsErrors.h"

namespace {

std::u16string_view View(BSTR text) {
    return {text, SysStringLen(text)};
}

// A path the ANSI code page cannot hold is refused with the conversion's
// status.
HRESULT PathFromBstr(BSTR path, bool input, std::string& out) {
    const HRESULT hr = BstrToAnsi(path, &out);
    if (FAILED(hr)) {
        // SetErrorDetail and not RightsFail, because hr is the conversion's own status and has no
        // text in the rights table.
        SetErrorDetail(hr, input ? Tr("The input path holds characters that the system's code "
                                      "page lacks.")
                                 : Tr("The output path holds characters that the system's code "
                                      "page lacks."));
    }
    return hr;
}

// For error messages only. Text that cannot be converted becomes a placeholder, so the refusal
// being worded still goes out with its own status.
std::string Utf8(std::u16string_view text) {
    std::string out;
    DWORD error = 0;
    if (!Utf16ToMultiByte(CP_UTF8, text, out, error)) {
        out = Tr("(not valid text)");
    }
    return out;
}

}  // namespace

// S_OK here can also mean that there is nothing to compare yet; ProtectFile tests for missing
// values separately.
HRESULT CRightsProtect::CheckKeyId() const {
    if (!m_hasHeader || !m_hasKeyId || m_keyId == m_header.KeyId()) {
        return S_OK;
    }
    return RightsFail(RIGHTS_E_KEY_ID_MISMATCH,
                      TrFormat("The key ID given is \"{1}\", the header's key ID is \"{2}\".",
                               {Utf8(m_keyId), Utf8(m_header.KeyId())}));
}

HRESULT CRightsProtect::CheckKey() const {
    if (!m_hasHeader || !m_key.IsSet()) {
        return S_OK;
    }
    return m_header.VerifyKeyChecksum(m_key);
}

HRESULT CRightsProtect::put_Header(BSTR header) {
    ClearErrorDetail();
    std::u16string_view text = View(header);
    CProtectedHeader parsed;
    if (HRESULT hr = CProtectedHeader::Parse(text, parsed); FAILED(hr)) {
        return hr;
    }
    // Not a check of who signed (that needs the publisher's key), but of a
    // header damaged or changed after signing.
    if (HRESULT hr = parsed.Verify(parsed.NamedPublicKey()); FAILED(hr)) {
        return hr;
    }
    // CheckKey and CheckKeyId read the members, so the new header is put in place first and the
    // old one kept for going back. If a held key does not fit, the caller gets that failure and
    // the object is as before.
    std::u16string previousText = std::move(m_headerText);
    CProtectedHeader previous = std::move(m_header);
    const bool hadHeader = m_hasHeader;
    m_headerText = text;
    m_header = std::move(parsed);
    m_hasHeader = true;
    // The key is checked first, so when both key and key ID disagree, the key's failure is the one
    // reported.
    HRESULT hr = CheckKey();
    if (SUCCEEDED(hr)) {
        hr = CheckKeyId();
    }
    // The flag goes back too: a refused first header leaves the object with no header at all.
    if (FAILED(hr)) {
        m_headerText = std::move(previousText);
        m_header = std::move(previous);
        m_hasHeader = hadHeader;
    }
    return hr;
}

HRESULT CRightsProtect::put_Key(BSTR contentKey) {
    ClearErrorDetail();
    CContentKey key;
    if (HRESULT hr = CContentKey::FromBase64(View(contentKey), key); FAILED(hr)) {
        return hr;
    }
    if (m_hasHeader) {
        // Checks the local key and not m_key, so a mismatch leaves the earlier key in place.
        if (HRESULT hr = m_header.VerifyKeyChecksum(key); FAILED(hr)) {
            return hr;
        }
    }
    m_key = key;
    return S_OK;
}

HRESULT CRightsProtect::put_KeyID(BSTR keyId) {
    ClearErrorDetail();
    const std::u16string_view id = View(keyId);
    if (id.empty()) {
        return RightsFail(RIGHTS_E_CONTENT_ID_INVALID, Tr("The key ID is empty."));
    }
    // CheckKeyId would compare the member, which still holds the old value, so the new one is
    // compared here. The match is exact: "a" and "A" differ.
    if (m_hasHeader && id != m_header.KeyId()) {
        return RightsFail(RIGHTS_E_KEY_ID_MISMATCH,
                          TrFormat("The key ID given is \"{1}\", the header's key ID is \"{2}\".",
                                   {Utf8(id), Utf8(m_header.KeyId())}));
    }
    m_keyId = id;
    m_hasKeyId = true;
    return S_OK;
}

HRESULT CRightsProtect::put_InputFile(BSTR path) {
    ClearErrorDetail();
    std::string narrow;
    if (HRESULT hr = PathFromBstr(path, true, narrow); FAILED(hr)) {
        return hr;
    }
    // Only the converted path is kept; the file itself is not looked at until ProtectFile.
    m_inputPath = std::move(narrow);
    m_hasInput = true;
    return S_OK;
}

HRESULT CRightsProtect::ProtectFile(BSTR outputPath) {
    ClearErrorDetail();
    std::string output;
    if (HRESULT hr = PathFromBstr(outputPath, false, output); FAILED(hr)) {
        return hr;
    }
    // Names just the first gap, in the order header, key, key ID, input. N_ marks the texts for
    // translation, and Tr below translates the one chosen.
    const char* missing = !m_hasHeader     ? N_("The protect object has been given no header.")
                          : !m_key.IsSet() ? N_("The protect object has been given no content key.")
                          : !m_hasKeyId    ? N_("The protect object has been given no key ID.")
                          : !m_hasInput    ? N_("The protect object has been given no input file.")
                                           : nullptr;
    if (missing != nullptr) {
        return RightsFail(RIGHTS_E_PROTECT_INCOMPLETE, Tr(missing));
    }
    if (HRESULT hr = CheckKeyId(); FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = CheckKey(); FAILED(hr)) {
        return hr;
    }
    // A signed header's nonce is for one file: the same text for a second
    // file would encrypt it with the first one's keystream.
    std::optional<CNonceReservation> nonceUse;
    // A header without a nonce skips the reservation. With one, the reservation is held in
    // nonceUse for the whole of ProtectToFile, so it must stay declared outside this block.
    if (m_header.HasNonce()) {
        nonceUse.emplace(m_header.Nonce());
        if (!nonceUse->Reserved()) {
            return RightsFail(RIGHTS_E_NONCE_REUSED,
                              Tr("The header's nonce has already been used for a file in this "
                                 "process; a new header must be signed for each file."));
        }
    }
    // Passes the header text exactly as it was given, not one rebuilt from the parsed header.
    const HRESULT result =
        ProtectToFile(m_inputPath, output, m_headerText, m_key, m_observer, m_displayName);
    // Only S_OK itself keeps the reservation; after any other result, even another success code,
    // it goes out of scope without Keep.
    if (result == S_OK && nonceUse) {
        nonceUse->Keep();
    }
    return result;
}

// The name is converted before either member is set, so a refusal keeps the earlier observer and
// name together. The observer is held as a bare pointer and not deleted here: the caller must keep
// it alive for as long as ProtectFile may use it.
HRESULT CRightsProtect::SetObserver(const CProtectObserver* observer, BSTR displayName) {
    ClearErrorDetail();
    std::string name;
    if (HRESULT hr = BstrToAnsi(displayName, &name); FAILED(hr)) {
        SetErrorDetail(hr, Tr("The input's display name holds characters that the system's code "
                              "page lacks."));
        return hr;
    }
    m_observer = observer;
    m_displayName = std::move(name);
    return S_OK;
}
