/*
 * Turns a refusal in the rights layer into a status with words. A constant table pairs each status
 * with its general text, which goes to the message table, while the particulars of one failure go
 * through RightsFail into the error detail. CryptoFailure and RightsFailInContext both end in
 * RightsFail: the first after draining OpenSSL's error queue, the second after taking the detail
 * already pending. The caller gets only an HRESULT, so the detail has to be taken under that same
 * status before it is cleared or replaced.
 */
#include "rights/RightsErrors.h"

#include <openssl/err.h>

#include <iterator>

#include "platform/com/MessageTable.h"
#include "platform/text/Translate.h"

namespace {

// One line each, ending in a line end the way message tables store them (the
// catalogue holds each without it).
constexpr CRightsErrorText kTexts[] = {
    {RIGHTS_E_SEED_INVALID, N_("The key seed is not valid.") "\r\n"},
    {RIGHTS_E_SIGNING_KEY_FORM,
     N_("The header signing key is not valid: it must be 44 characters of base64 (or 28 for a key "
        "of the first version).") "\r\n"},
    {RIGHTS_E_SIGNING_KEY_RANGE,
     N_("The header signing key is not a valid 20-byte private key.") "\r\n"},
    {RIGHTS_E_CONTENT_KEY_INVALID, N_("The content key is not valid.") "\r\n"},
    {RIGHTS_E_CONTENT_ID_INVALID, N_("The content ID is empty or not valid.") "\r\n"},
    {RIGHTS_E_URL_INVALID, N_("The licence-acquisition URL cannot be put into the header.") "\r\n"},
    {RIGHTS_E_ATTRIBUTE_INVALID, N_("A header attribute is not valid.") "\r\n"},
    {RIGHTS_E_HEADER_INCOMPLETE,
     N_("The header cannot be signed: a part it needs is missing.") "\r\n"},
    {RIGHTS_E_HEADER_NOT_SIGNED, N_("The header has not been signed.") "\r\n"},
    {RIGHTS_E_HEADER_INVALID, N_("The protected-file header is not valid.") "\r\n"},
    {RIGHTS_E_KEY_ID_MISMATCH, N_("The key ID does not match the header's key ID.") "\r\n"},
    {RIGHTS_E_KEY_MISMATCH, N_("The content key does not match the header.") "\r\n"},
    {RIGHTS_E_PROTECT_INCOMPLETE,
     N_("The protection cannot start: something it needs is missing.") "\r\n"},
    {RIGHTS_E_CRYPTO_FAILED, N_("The cryptographic library failed.") "\r\n"},
    {RIGHTS_E_INPUT_MISSING, N_("The input file does not exist.") "\r\n"},
    {RIGHTS_E_INPUT_UNREADABLE, N_("The input file cannot be opened for reading.") "\r\n"},
    {RIGHTS_E_INPUT_NOT_FILE, N_("The input is not a regular file.") "\r\n"},
    {RIGHTS_E_NOT_ASF, N_("The input file is not an ASF file (WMV, WMA or ASF).") "\r\n"},
    {RIGHTS_E_TRUNCATED, N_("The input file is truncated: it ends before its contents do.") "\r\n"},
    {RIGHTS_E_CORRUPT, N_("The input file is damaged: its structure is inconsistent.") "\r\n"},
    {RIGHTS_E_UNSUPPORTED,
     N_("The input file uses a form of ASF that cannot be protected.") "\r\n"},
    {RIGHTS_E_ALREADY_PROTECTED, N_("The input file is already protected.") "\r\n"},
    {RIGHTS_E_NOT_PROTECTED, N_("The file is not protected.") "\r\n"},
    {RIGHTS_E_RECORD_INVALID,
     N_("The file's protection record is damaged or of another kind.") "\r\n"},
    {RIGHTS_E_SEED_MISMATCH, N_("The key seed does not match this file.") "\r\n"},
    {RIGHTS_E_CIPHER_RANGE,
     N_("The file has more or larger media objects than the protection can cover.") "\r\n"},
    {RIGHTS_E_FIELD_MISMATCH, N_("The protected file's fields disagree with its signed header: the "
                                 "file was changed.") "\r\n"},
    {RIGHTS_E_NONCE_REUSED,
     N_("This signed header has already been used for another file; a header is for one file "
        "only.") "\r\n"},
    {RIGHTS_E_OUTPUT_FOLDER_MISSING, N_("The output folder does not exist.") "\r\n"},
    {RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE, N_("The output folder is not writable.") "\r\n"},
    {RIGHTS_E_OUTPUT_INVALID,
     N_("The output path does not name a file that can be written.") "\r\n"},
    {RIGHTS_E_OUTPUT_IS_INPUT,
     N_("The output file is the input file; the input is never written over.") "\r\n"},
    {RIGHTS_E_DISK_FULL, N_("The disk is full: there is no room for the output file.") "\r\n"},
    {RIGHTS_E_READ_FAILED, N_("The input file could not be read.") "\r\n"},
    {RIGHTS_E_WRITE_FAILED, N_("The output file could not be written.") "\r\n"},
    {RIGHTS_E_CANCELLED, N_("The work was cancelled.") "\r\n"},
};

}  // namespace

// The pointer is to the static table itself, so it stays valid for the whole run and the caller
// frees nothing. The table has no closing entry; count is what tells the reader where to stop.
const CRightsErrorText* RightsErrorTexts(std::size_t& count) {
    count = std::size(kTexts);
    return kTexts;
}

void RegisterRightsMessages() {
    for (const CRightsErrorText& entry : kTexts) {
        // The text goes in untranslated and with its line end. N_ has to leave a plain string
        // literal, because "\r\n" is joined to it at compile time.
        SetMessageText(entry.m_status, entry.m_text);
    }
}

// The registration hangs on the initialiser of a function-local static, which C++ runs once even
// when several threads refuse at the same moment. The comma expression drops the void call and
// yields true.
HRESULT RightsFail(HRESULT status, std::string_view detailUtf8) {
    // The plain functions may be used without registering the objects; the
    // first refusal makes sure its status has words.
    static const bool registered = (RegisterRightsMessages(), true);
    (void)registered;
    // The detail is filed under this status, which is how TakeRightsDetail asks for it later.
    SetErrorDetail(status, detailUtf8);
    return status;
}

// Must run on the thread whose OpenSSL call failed, since the error queue belongs to the thread,
// and before other OpenSSL calls add to it. Entries left from earlier calls are reported too. With
// A and B queued, the detail reads "what (OpenSSL: A; B)".
HRESULT CryptoFailure(std::string_view whatUtf8) {
    std::string reasons;
    // The queue carries library and reason codes with their texts; OpenSSL
    // puts no key or data bytes into it.
    while (unsigned long code = ERR_get_error()) {
        // ERR_error_string_n cuts a longer text to this size and still ends it with a zero.
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reasons.empty()) {
            reasons += "; ";
        }
        reasons += text;
    }
    // With nothing queued the caller's words stand alone, without an empty "(OpenSSL: )".
    if (reasons.empty()) {
        return RightsFail(RIGHTS_E_CRYPTO_FAILED, whatUtf8);
    }
    return RightsFail(RIGHTS_E_CRYPTO_FAILED, TrFormat("{1} (OpenSSL: {2})", {whatUtf8, reasons}));
}

// Taking removes the detail, so a second call for the same status gives an empty string.
std::string TakeRightsDetail(HRESULT status) {
    return TakeErrorDetailUtf8(status).value_or(std::string());
}

HRESULT RightsFailInContext(HRESULT status, std::string_view prefixUtf8) {
    std::string detail(prefixUtf8);
    // Taken before RightsFail sets the new detail for the same status. With none pending, the
    // detail is the prefix alone. Nested callers build outwards: "A: " and then "B: " around "x"
    // give "B: A: x", so each prefix brings its own separator.
    detail += TakeRightsDetail(status);
    return RightsFail(status, detail);
}
