// Fuzz target: the reader of the signed header, as a licence server or a
// player meets it in an Extended Content Encryption Object (UTF-16LE bytes).
//
// What must hold for every input: reading ends with an answer (a header or
// a message naming what is wrong) and verifying the signature with any key
// gives an answer too; a header that reads holds its parts within the
// format's limits, and the same parts written again by the header builder
// (with our key) read back exactly, so no text the reader admits is lost or
// changed by escaping, and the new header verifies with our public key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/text/CodePage.h"
#include "rights/HeaderBuilder.h"
#include "rights/ProtectedHeader.h"

namespace {

std::string Utf8(const std::u16string& text) {
    std::string out;
    DWORD error = 0;
    return Utf16ToMultiByte(CP_UTF8, text, out, error) ? FuzzPrintable(out) : "(not valid UTF-16)";
}

void CheckLimits(const CProtectedHeader& header) {
    FuzzCheck(header.Version() == 1 || header.Version() == 2,
              "a header of version " + std::to_string(header.Version()));
    FuzzCheck(header.HasNonce() == (header.Version() == 2),
              "a nonce that does not fit the version");
    FuzzCheck(header.Version() == 2 || header.Scheme() == ESignatureScheme::Secp160r1,
              "a header of version 1 signed with Ed25519");
    FuzzCheck(
        header.Signature().size() ==
            (header.Scheme() == ESignatureScheme::Ed25519 ? kEd25519SignatureSize : kSignatureSize),
        "a signature of " + std::to_string(header.Signature().size()) + " bytes");
    FuzzCheck(header.Version() == 1 || header.Scheme() == ESignatureScheme::Ed25519 ||
                  !IsHighS(std::span<const std::uint8_t>(header.Signature()).subspan(21)),
              "a header of version 2 with the upper s");
    const std::size_t cid = CountCharacters(header.ContentId());
    const std::size_t kid = CountCharacters(header.KeyId());
    FuzzCheck(cid >= 1 && cid <= 256, "a content ID of " + std::to_string(cid) + " characters");
    FuzzCheck(kid >= 1 && kid <= 256, "a key ID of " + std::to_string(kid) + " characters");
    FuzzCheck(CountCharacters(header.LicenceUrl()) <= 4096, "a licence URL over 4096 characters");
    FuzzCheck(header.Attributes().size() <= 16, "more than 16 attributes");
    for (const CHeaderAttribute& attribute : header.Attributes()) {
        const std::size_t name = CountCharacters(attribute.name);
        FuzzCheck(name >= 1 && name <= 64, "an attribute name of " + std::to_string(name));
        FuzzCheck(CountCharacters(attribute.value) <= 1024, "an attribute value over 1024");
        FuzzCheck(header.FindAttribute(attribute.name) == &attribute.value,
                  "attribute names repeat");
    }
}

void Expect(HRESULT status, const std::string& what) {
    FuzzCheck(SUCCEEDED(status), what + ": " + TakeRightsDetail(status));
}

// Writes the parts of header again and reads them back.
void CheckRewrite(const CProtectedHeader& header) {
    const CFuzzSecrets& secrets = FuzzSecrets();
    CHeaderBuilder builder;
    Expect(builder.SetContentId(header.ContentId()),
           "the builder refuses the CID " + Utf8(header.ContentId()));
    Expect(builder.SetKeyId(header.KeyId()), "the builder refuses the KID " + Utf8(header.KeyId()));
    Expect(builder.SetLicenceUrl(header.LicenceUrl()),
           "the builder refuses the URL " + Utf8(header.LicenceUrl()));
    for (const CHeaderAttribute& attribute : header.Attributes()) {
        Expect(builder.SetAttribute(attribute.name, attribute.value),
               "the builder refuses the attribute " + Utf8(attribute.name));
    }
    Expect(builder.TakeContentKey(secrets.m_contentKey), "taking the key");
    Expect(builder.SetVersion(header.Version()), "the version");
    const CSigningKey& signingKey =
        header.Version() == 1 ? secrets.m_legacySigningKey : secrets.m_signingKey;
    Expect(builder.Sign(signingKey), "signing");
    std::u16string text;
    Expect(builder.GetHeaderText(text), "the header text");

    CProtectedHeader again;
    Expect(CProtectedHeader::Parse(text, again), "a header the builder wrote does not read");
    FuzzCheck(again.ContentId() == header.ContentId(), "the CID changed on the way");
    FuzzCheck(again.KeyId() == header.KeyId(), "the KID changed on the way");
    FuzzCheck(again.LicenceUrl() == header.LicenceUrl(), "the URL changed on the way");
    FuzzCheck(again.Attributes().size() == header.Attributes().size(), "attributes were lost");
    for (std::size_t i = 0; i < header.Attributes().size(); ++i) {
        FuzzCheck(again.Attributes()[i].name == header.Attributes()[i].name &&
                      again.Attributes()[i].value == header.Attributes()[i].value,
                  "attribute " + std::to_string(i) + " changed on the way");
    }
    FuzzCheck(again.Version() == header.Version(), "the version changed on the way");
    FuzzCheck(!again.HasNonce() || again.Nonce() == builder.Nonce(), "the nonce changed");
    Expect(again.Verify(signingKey.PublicKey()), "our own signature");
    Expect(again.VerifyKeyChecksum(secrets.m_contentKey), "our own key checksum");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CProtectedHeader header;
    const HRESULT status =
        CProtectedHeader::ParseObjectData(std::span<const std::uint8_t>(data, size), header);
    if (FAILED(status)) {
        FuzzCheck(!TakeRightsDetail(status).empty(), "a header was refused without words");
        return 0;
    }
    CheckLimits(header);
    // Any outcome will do, but there must be one.
    (void)header.Verify(header.NamedPublicKey());
    (void)header.Verify(FuzzSecrets().m_signingKey.PublicKey());
    (void)header.VerifyKeyChecksum(FuzzSecrets().m_contentKey);
    CheckRewrite(header);
    return 0;
}
