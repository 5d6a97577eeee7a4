#pragma once
// The statuses of everything in the rights layer: the keys, the header, the
// cipher, the rights-management objects and the protected-file functions.
// Every refusal has a status of its own, whose message-table text says in
// plain words what is wrong; what is particular to one failure (the file, the
// packet, the field, a length, a position) goes into the thread's error
// detail (SetErrorDetail in MessageTable.h), which the message made for the
// status appends. The first failure met is passed up unchanged. Neither the
// text nor the detail ever holds a key seed, a signing key or a content key,
// nor any part of one.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "rights/api/OutputFailure.h"

namespace RightsErrorDetail {
constexpr HRESULT Make(UINT code) {
    return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x8000 | code);
}
}  // namespace RightsErrorDetail

// Secrets and keys.
inline constexpr HRESULT RIGHTS_E_SEED_INVALID = RightsErrorDetail::Make(0x01);
inline constexpr HRESULT RIGHTS_E_SIGNING_KEY_FORM = RightsErrorDetail::Make(0x02);
inline constexpr HRESULT RIGHTS_E_SIGNING_KEY_RANGE = RightsErrorDetail::Make(0x03);
inline constexpr HRESULT RIGHTS_E_CONTENT_KEY_INVALID = RightsErrorDetail::Make(0x04);

// The header's parts and the header itself.
inline constexpr HRESULT RIGHTS_E_CONTENT_ID_INVALID = RightsErrorDetail::Make(0x05);
inline constexpr HRESULT RIGHTS_E_URL_INVALID = RightsErrorDetail::Make(0x06);
inline constexpr HRESULT RIGHTS_E_ATTRIBUTE_INVALID = RightsErrorDetail::Make(0x07);
inline constexpr HRESULT RIGHTS_E_HEADER_INCOMPLETE = RightsErrorDetail::Make(0x08);
inline constexpr HRESULT RIGHTS_E_HEADER_NOT_SIGNED = RightsErrorDetail::Make(0x09);
inline constexpr HRESULT RIGHTS_E_HEADER_INVALID = RightsErrorDetail::Make(0x0A);
inline constexpr HRESULT RIGHTS_E_KEY_ID_MISMATCH = RightsErrorDetail::Make(0x0B);
inline constexpr HRESULT RIGHTS_E_KEY_MISMATCH = RightsErrorDetail::Make(0x0C);
inline constexpr HRESULT RIGHTS_E_PROTECT_INCOMPLETE = RightsErrorDetail::Make(0x0D);
inline constexpr HRESULT RIGHTS_E_CRYPTO_FAILED = RightsErrorDetail::Make(0x0E);

// The input file.
inline constexpr HRESULT RIGHTS_E_INPUT_MISSING = RightsErrorDetail::Make(0x10);
inline constexpr HRESULT RIGHTS_E_INPUT_UNREADABLE = RightsErrorDetail::Make(0x11);
inline constexpr HRESULT RIGHTS_E_INPUT_NOT_FILE = RightsErrorDetail::Make(0x12);
inline constexpr HRESULT RIGHTS_E_NOT_ASF = RightsErrorDetail::Make(0x13);
inline constexpr HRESULT RIGHTS_E_TRUNCATED = RightsErrorDetail::Make(0x14);
inline constexpr HRESULT RIGHTS_E_CORRUPT = RightsErrorDetail::Make(0x15);
inline constexpr HRESULT RIGHTS_E_UNSUPPORTED = RightsErrorDetail::Make(0x16);
inline constexpr HRESULT RIGHTS_E_ALREADY_PROTECTED = RightsErrorDetail::Make(0x17);
inline constexpr HRESULT RIGHTS_E_NOT_PROTECTED = RightsErrorDetail::Make(0x18);
inline constexpr HRESULT RIGHTS_E_RECORD_INVALID = RightsErrorDetail::Make(0x19);
inline constexpr HRESULT RIGHTS_E_SEED_MISMATCH = RightsErrorDetail::Make(0x1A);
inline constexpr HRESULT RIGHTS_E_CIPHER_RANGE = RightsErrorDetail::Make(0x1B);
inline constexpr HRESULT RIGHTS_E_FIELD_MISMATCH = RightsErrorDetail::Make(0x1C);
inline constexpr HRESULT RIGHTS_E_NONCE_REUSED = RightsErrorDetail::Make(0x1D);

// The output file and the work on it (with the output side's failures of
// rights/api/OutputFailure.h).
inline constexpr HRESULT RIGHTS_E_OUTPUT_INVALID = RightsErrorDetail::Make(0x22);
inline constexpr HRESULT RIGHTS_E_OUTPUT_IS_INPUT = RightsErrorDetail::Make(0x23);
inline constexpr HRESULT RIGHTS_E_READ_FAILED = RightsErrorDetail::Make(0x25);
inline constexpr HRESULT RIGHTS_E_CANCELLED = RightsErrorDetail::Make(0x27);
static_assert(RIGHTS_E_OUTPUT_FOLDER_MISSING == RightsErrorDetail::Make(0x20) &&
              RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE == RightsErrorDetail::Make(0x21) &&
              RIGHTS_E_DISK_FULL == RightsErrorDetail::Make(0x24) &&
              RIGHTS_E_WRITE_FAILED == RightsErrorDetail::Make(0x26));

// One status and its message-table text (UTF-8).
struct CRightsErrorText {
    HRESULT m_status;
    const char* m_text;
};

// Every status above with its text, in the order above.
const CRightsErrorText* RightsErrorTexts(std::size_t& count);

// Puts the text of every status into the message table (again: no harm).
void RegisterRightsMessages();

// Sets the thread's error detail for status and returns status, so a
// refusal reads `return RightsFail(RIGHTS_E_..., "...");`. The first call
// in the process also registers the texts (RegisterRightsMessages), so a
// status handed out always has its words.
[[nodiscard]] HRESULT RightsFail(HRESULT status, std::string_view detailUtf8);

// Fails with RIGHTS_E_CRYPTO_FAILED, the detail being whatUtf8 followed by
// what OpenSSL's error queue holds (the library's reason texts, never data);
// the queue is emptied.
[[nodiscard]] HRESULT CryptoFailure(std::string_view whatUtf8);

// The detail pending for status on the calling thread (UTF-8), taken; empty
// when there is none. For code that shows a rights refusal in words of its
// own or passes it on with more context.
std::string TakeRightsDetail(HRESULT status);

// Fails with status again, its pending detail now prefixUtf8 followed by the
// detail it had ("File \"a.wmv\": " + "The signature does not verify.").
[[nodiscard]] HRESULT RightsFailInContext(HRESULT status, std::string_view prefixUtf8);
