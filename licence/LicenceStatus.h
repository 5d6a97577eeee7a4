#pragma once
// What the licence code came to: a code and a sentence naming what is wrong
// and where. A detail never holds a key, a seed or any part of one.

#include <string>

#include "platform/text/Status.h"

enum class ELicenceCode {
    Ok,
    Malformed,       // a token, payload, key or field is not of its form
    BadSignature,    // a signature does not verify
    WrongPublisher,  // the certificate or licence is for another publisher's key
    WrongDevice,     // the licence is bound to another device
    WrongContent,    // the licence is for another content ID or key ID than the file's
    NotYetValid,     // before notBefore
    Expired,         // at or after expiry
    KeyMismatch,     // the unwrapped key does not match the file's key checksum
    CryptoFailed,    // OpenSSL failed (the random source, a cipher)
};

using CLicenceStatus = TStatus<ELicenceCode>;

// A failure with its detail.
[[nodiscard]] inline CLicenceStatus LicenceFail(ELicenceCode code, std::string detail) {
    return CLicenceStatus{code, std::move(detail)};
}
