/*
 * Maps rights errors to 32-bit HRESULT values and builds the status for a failed OpenSSL call from
 * the thread's error queue.
 */
#include "rights/RightsStatus.h"

#include <openssl/err.h>

CRightsStatus::CRightsStatus(RightsError code, std::string message)
    : m_code(code), m_message(std::move(message)) {}

// Several errors share one value, so the mapping cannot be reversed: 0x80090006 covers five of
// them. The constants are unsigned with the top bit set, and the cast makes them negative, as
// failures are.
std::int32_t CRightsStatus::HResult() const {
    switch (m_code) {
        case RightsError::None:
            return 0;
        case RightsError::HeaderIncomplete:
        case RightsError::HeaderNotSigned:
            return static_cast<std::int32_t>(0x8000FFFFu);
        case RightsError::SignatureKeyMismatch:
        case RightsError::SignatureInvalid:
        case RightsError::ChecksumMismatch:
        case RightsError::HeaderIdMismatch:
        case RightsError::FieldMismatch:
            return static_cast<std::int32_t>(0x80090006u);
        case RightsError::HeaderMalformed:
        case RightsError::HeaderStructure:
        case RightsError::HeaderUnsupported:
        case RightsError::RecordInvalid:
            return static_cast<std::int32_t>(0x80090005u);
        case RightsError::RandomFailure:
        case RightsError::CryptoFailure:
            return static_cast<std::int32_t>(0x80004005u);
        // Takes every error without a case above, so a new one gets this value silently until it
        // is given its own.
        default:
            return static_cast<std::int32_t>(0x80070057u);
    }
}

CRightsStatus CryptoFailure(const std::string& what) {
    std::string message = what;
    bool first = true;
    // The queue carries library and reason codes with their texts; OpenSSL
    // puts no key or data bytes into it.
    while (unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        // The first entry opens the bracket and later ones add a separator: A and B give "what
        // (OpenSSL: A; B)".
        message += first ? " (OpenSSL: " : "; ";
        message += text;
        first = false;
    }
    // Closes the bracket only if an entry opened it; with an empty queue the message is just what.
    if (!first) {
        message += ")";
    }
    return {RightsError::CryptoFailure, message};
}
