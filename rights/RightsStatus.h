#pragma once
// The outcome of a rights operation: a code of our own and a message in
// plain words. A message names what is wrong and where (a length, a
// position, a field), never the value of a secret: no key seed, signing key
// or content key, nor any part of one, ever appears in it.

#include <cstdint>
#include <string>

// What went wrong. Values are stable; new ones are added at the end.
enum class RightsError : int {
    None = 0,
    SeedLength,            // the key seed does not have 40 characters
    SeedCharacter,         // the key seed holds a character that is not a letter or digit
    SigningKeyLength,      // the signing key has neither 44 nor 28 characters
    SigningKeyEncoding,    // the signing key is not canonical base64
    SigningKeySize,        // the signing key does not decode to 32 (or 20) bytes
    SigningKeyRange,       // the signing key is not a valid private scalar (zero)
    PublicKeyInvalid,      // a public key of neither form, or not a point of the curve
    ContentKeyInvalid,     // a content key text that is not base64 of 16 bytes
    KeyIdInvalid,          // a key ID that is empty, too long or not valid text
    TextInvalid,           // a text holding a character a header cannot carry
    TextTooLong,           // a text longer than the header allows
    HeaderIncomplete,      // signing a header that lacks a required part
    HeaderNotSigned,       // asking for the text of a header not yet signed
    HeaderMalformed,       // header text that is not well-formed XML of our subset
    HeaderStructure,       // well-formed XML that is not our header's structure
    HeaderUnsupported,     // a header version this build does not read
    SignatureKeyMismatch,  // the header names another signing key than the one given
    SignatureInvalid,      // the header's signature does not verify
    ChecksumMismatch,      // the content key does not match the header's checksum
    CipherRange,           // a stream, media object or offset outside the counter space
    RecordInvalid,         // a protection record that is not ours or is damaged
    RandomFailure,         // the random generator could not deliver
    CryptoFailure,         // the crypto library failed
    HeaderIdMismatch,      // a header for another content ID than the one asked about
    FieldMismatch,         // a copy outside the signed header that disagrees with it
};

// A status value: success, or an error code with its message. The first
// error met is passed up unchanged.
class [[nodiscard]] CRightsStatus {
public:
    // Success.
    CRightsStatus() = default;
    // A failure with its code and message (UTF-8).
    CRightsStatus(RightsError code, std::string message);

    // Success, spelled out at return sites.
    static CRightsStatus Ok() { return {}; }

    bool Succeeded() const { return m_code == RightsError::None; }
    bool Failed() const { return m_code != RightsError::None; }
    RightsError Code() const { return m_code; }
    // The message in plain words (UTF-8); empty on success.
    const std::string& Message() const { return m_message; }

    // An HRESULT for the object layer: S_OK on success; E_INVALIDARG
    // (0x80070057) for refused input, E_UNEXPECTED (0x8000FFFF) for a call in
    // the wrong state, NTE_BAD_SIGNATURE (0x80090006) for a signature or
    // checksum that does not verify or a field that disagrees with the
    // signed header, NTE_BAD_DATA (0x80090005) for a header or record that
    // cannot be read, E_FAIL (0x80004005) for a failure of the
    // crypto library or the random generator.
    std::int32_t HResult() const;

private:
    RightsError m_code = RightsError::None;
    std::string m_message;
};

// A failure whose message ends with what OpenSSL's error queue holds (the
// library's reason texts, never data); the queue is emptied.
CRightsStatus CryptoFailure(const std::string& what);
