#pragma once
// The header objects that carry content protection: builders for the two
// that a protected copy gains (ASF Content Encryption Object, ASF Extended
// Content Encryption Object) and readers for those and for the ASF Digital
// Signature Object and ASF Advanced Content Encryption Object, so that a
// caller can inspect a protected file. Every reader takes a whole object
// (identifier, size, body) whose size has already been checked against its
// parent, and checks each length field against what remains of the object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "asf/AsfGuid.h"
#include "asf/AsfStatus.h"

// ASF Content Encryption Object: secret data, protection type, key ID and
// licence URL. The three texts are stored as bytes followed by one NUL, each
// behind a DWORD length that counts the NUL; in memory they are held
// without it.
struct CAsfContentEncryption {
    std::vector<std::uint8_t> m_secretData;
    std::string m_protectionType = "DRM";
    std::string m_keyId;
    std::string m_licenceUrl;

    // Appends the whole object to out. Fails (InvalidArgument) when a text
    // holds a NUL or a field does not fit its DWORD length.
    CAsfStatus Build(std::vector<std::uint8_t>& out) const;

    // Reads a whole object. A text without its closing NUL is taken as it
    // stands.
    static CAsfStatus Parse(const std::uint8_t* object, std::size_t size,
                            CAsfContentEncryption& out);

    friend bool operator==(const CAsfContentEncryption&, const CAsfContentEncryption&) = default;
};

// ASF Extended Content Encryption Object: one DWORD-length block of data,
// opaque to the container.
struct CAsfExtendedContentEncryption {
    std::vector<std::uint8_t> m_data;

    // Appends the whole object to out.
    CAsfStatus Build(std::vector<std::uint8_t>& out) const;

    // Reads a whole object.
    static CAsfStatus Parse(const std::uint8_t* object, std::size_t size,
                            CAsfExtendedContentEncryption& out);

    friend bool operator==(const CAsfExtendedContentEncryption&,
                           const CAsfExtendedContentEncryption&) = default;
};

// ASF Digital Signature Object: signature type and signature data.
struct CAsfDigitalSignature {
    std::uint32_t m_signatureType = 2;
    std::vector<std::uint8_t> m_data;

    // Appends the whole object to out.
    CAsfStatus Build(std::vector<std::uint8_t>& out) const;

    // Reads a whole object.
    static CAsfStatus Parse(const std::uint8_t* object, std::size_t size,
                            CAsfDigitalSignature& out);

    friend bool operator==(const CAsfDigitalSignature&, const CAsfDigitalSignature&) = default;
};

// ASF Advanced Content Encryption Object (a Header Extension child): the
// content encryption records, each keyed by a system ID. Only the record
// count and the system IDs are read; the body stays raw.
struct CAsfAdvancedContentEncryption {
    std::vector<CAsfGuid> m_systemIds;
    std::vector<std::uint8_t> m_body;

    // Reads a whole object.
    static CAsfStatus Parse(const std::uint8_t* object, std::size_t size,
                            CAsfAdvancedContentEncryption& out);
};
