#pragma once
// How the rights tests look at a refusal: the status a call returned and
// the detail it left for it. Several refusals share one status (every fault
// of a header text is RIGHTS_E_HEADER_INVALID), so an expected refusal also
// names words its detail holds, which tell those refusals apart.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "rights/RightsErrors.h"

namespace rights_test {

// What a rights call gave: its status and the detail it left (UTF-8).
struct CRightsOutcome {
    HRESULT m_status = S_OK;
    std::string m_detail;
};

// The outcome of a call that has just returned status (its detail taken).
inline CRightsOutcome Outcome(HRESULT status) {
    return {status, TakeRightsDetail(status)};
}

// A refusal a test expects: its status, and words of which the detail holds
// at least one (none listed: any detail that is not empty).
struct CRefusal {
    HRESULT m_status;
    std::array<const char*, 4> m_words{};
};

inline std::string StatusText(HRESULT status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

inline ::testing::AssertionResult Refuses(const CRightsOutcome& outcome, const CRefusal& expected) {
    bool worded = expected.m_words[0] == nullptr && !outcome.m_detail.empty();
    for (const char* words : expected.m_words) {
        worded = worded || (words != nullptr && outcome.m_detail.find(words) != std::string::npos);
    }
    if (outcome.m_status == expected.m_status && worded) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "status " << StatusText(outcome.m_status) << " with detail \"" << outcome.m_detail
            << "\"; expected " << StatusText(expected.m_status);
    for (const char* words : expected.m_words) {
        if (words != nullptr) {
            failure << " with \"" << words << "\"";
        }
    }
    return failure;
}

// The same for a call that has just returned status.
inline ::testing::AssertionResult Refuses(HRESULT status, const CRefusal& expected) {
    return Refuses(Outcome(status), expected);
}

// The refusals of the keys.
inline const CRefusal kSeedLength{RIGHTS_E_SEED_INVALID, {"the configured value has"}};
inline const CRefusal kSeedCharacter{RIGHTS_E_SEED_INVALID, {"is neither a letter"}};
inline const CRefusal kSigningKeyLength{RIGHTS_E_SIGNING_KEY_FORM, {"or 28 (a secp160r1 key"}};
inline const CRefusal kSigningKeyEncoding{RIGHTS_E_SIGNING_KEY_FORM, {"standard base64; "}};
inline const CRefusal kSigningKeySize{RIGHTS_E_SIGNING_KEY_FORM, {"base64 that decode to"}};
inline const CRefusal kSigningKeyRange{RIGHTS_E_SIGNING_KEY_RANGE};
inline const CRefusal kPublicKeyInvalid{
    RIGHTS_E_HEADER_INVALID, {"The public key is not valid", "No public key has been given"}};
inline const CRefusal kContentKeyInvalid{RIGHTS_E_CONTENT_KEY_INVALID};
inline const CRefusal kKeyIdInvalid{RIGHTS_E_CONTENT_ID_INVALID, {"The key ID cannot be used"}};
inline const CRefusal kChecksumMismatch{RIGHTS_E_KEY_MISMATCH};

// The refusals of a text for the header, with the status its setter gives.
inline CRefusal TextInvalid(HRESULT status) {
    return {status,
            {"is empty; a header needs one", "lone UTF-16 surrogate", "a header cannot carry"}};
}
inline CRefusal TextTooLong(HRESULT status) {
    return {status, {"a header takes at most", "A header carries at most", "would be longer than"}};
}

// The refusals of a header.
inline const CRefusal kHeaderIncomplete{RIGHTS_E_HEADER_INCOMPLETE};
inline const CRefusal kHeaderNotSigned{RIGHTS_E_HEADER_NOT_SIGNED};
inline const CRefusal kHeaderMalformed{RIGHTS_E_HEADER_INVALID,
                                       {"not well-formed XML", "odd number of bytes",
                                        "more than any header can be", "The header text is empty"}};
inline const CRefusal kHeaderStructure{RIGHTS_E_HEADER_INVALID,
                                       {"structure is not ours", "a name outside its vocabulary"}};
inline const CRefusal kHeaderUnsupported{
    RIGHTS_E_HEADER_INVALID,
    {"this program does not", "A header is of version 1 or 2", "can only be signed with"}};
inline const CRefusal kSignatureKeyMismatch{RIGHTS_E_HEADER_INVALID, {"checked with"}};
inline const CRefusal kSignatureInvalid{RIGHTS_E_HEADER_INVALID,
                                        {"The header's signature", "There is no header to check"}};
inline const CRefusal kHeaderIdMismatch{RIGHTS_E_KEY_ID_MISMATCH};

// The refusals of a protected file's parts.
inline const CRefusal kCipherRange{RIGHTS_E_CIPHER_RANGE};
inline const CRefusal kRecordInvalid{RIGHTS_E_RECORD_INVALID};
inline const CRefusal kFieldMismatch{RIGHTS_E_FIELD_MISMATCH};
inline const CRefusal kCryptoFailure{RIGHTS_E_CRYPTO_FAILED};

}  // namespace rights_test
