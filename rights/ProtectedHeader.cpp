/*
 * Reads the signed XML header of a protected file into a CProtectedHeader and checks it against
 * keys. Text comes in through Parse, or as UTF-16LE bytes through ParseObjectData, which ends in
 * Parse. There CHeaderParser pulls tokens from the XML reader in one fixed element order and
 * stores checked values together with a copy of the exact bytes that were signed. Parsing only
 * establishes form: Verify and VerifyKeyChecksum, called afterwards on the filled header, decide
 * whether the signature and the content key fit. EncodeHeaderObjectData goes the other way and
 * makes the bytes that ParseObjectData reads.
 */
#include "rights/ProtectedHeader.h"

#include <openssl/crypto.h>

#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/HeaderFormat.h"
#include "rights/XmlReader.h"

using namespace HeaderFormat;

// Walks the header's fixed structure over the reader's tokens. The depth is
// that of the structure (four elements), so hostile nesting is refused at
// the first element out of place.
class CHeaderParser {
public:
    // The text is viewed, not copied, so it must outlive the parser. Values go straight into out
    // as they are read, so after a failed Run it is partly filled; Parse therefore passes in a
    // local header.
    CHeaderParser(std::u16string_view text, CProtectedHeader& out)
        : m_text(text), m_reader(text), m_out(out) {}

    HRESULT Run();

private:
    // Sets the error detail and returns the failing status in one step, so callers can write
    // "return Structure(...)". It is for XML that reads well but has the wrong shape or values;
    // faults of the XML itself are worded separately.
    HRESULT Structure(std::string_view what) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("The header's structure is not ours: {1}.", {what}));
    }
    // Names from the input appear in messages this way, converted to UTF-8 because the message
    // texts are narrow.
    static std::string Tag(std::u16string_view name) {
        std::string narrow;
        DWORD error = 0;
        (void)Utf16ToMultiByte(CP_UTF8, name, narrow, error);
        return "<" + narrow + ">";
    }

    HRESULT NextElementToken(std::u16string_view parent, CXmlToken& token);
    HRESULT ExpectStart(std::u16string_view parent, std::u16string_view name, CXmlToken& token);
    HRESULT ExpectEnd(std::u16string_view name, CXmlToken& token);
    static HRESULT NotClosed(std::u16string_view name, const CXmlToken& token);
    HRESULT ReadTextElement(std::u16string_view parent, std::u16string_view name,
                            std::u16string& value);
    HRESULT ReadContent(std::u16string_view name, std::u16string& value);
    HRESULT CheckValue(std::u16string_view value, std::string_view what, std::size_t maxCharacters,
                       bool allowEmpty);
    HRESULT ReadAttributes();
    HRESULT ReadSignature();

    // Kept beside the reader because token positions are offsets into this text, and Run cuts the
    // signed bytes out of it.
    std::u16string_view m_text;
    CXmlReader m_reader;
    CProtectedHeader& m_out;
};

// Gives the next token that is not text. White space between elements, as from indentation, is
// skipped, while other text is refused because these elements hold only elements. An empty parent
// stands for the place outside the root. Callers therefore never see a Text token from here.
HRESULT CHeaderParser::NextElementToken(std::u16string_view parent, CXmlToken& token) {
    for (;;) {
        HRESULT status = m_reader.Next(token);
        if (FAILED(status)) {
            return status;
        }
        if (token.kind != XmlTokenKind::Text) {
            return S_OK;
        }
        if (!token.onlyRawSpace) {
            return Structure(parent.empty() ? std::string(Tr("text outside the root element"))
                                            : TrFormat("text directly inside {1}", {Tag(parent)}));
        }
    }
}

// The refusal for an element that token does not close: a mismatched end
// tag or the end of the text, both faults of the XML itself.
HRESULT CHeaderParser::NotClosed(std::u16string_view name, const CXmlToken& token) {
    if (token.kind == XmlTokenKind::EndTag) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("The header is not well-formed XML at position {1}: {2} is "
                                   "closed by the end tag of {3}.",
                                   {std::to_string(token.begin), Tag(name), Tag(token.name)}));
    }
    return RightsFail(
        RIGHTS_E_HEADER_INVALID,
        TrFormat("The header is not well-formed XML: the text ends before {1} is closed.",
                 {Tag(name)}));
}

// On success token holds the start tag with its attributes, which callers still have to check;
// this method looks only at the name. Demanding one given name at each place is what fixes the
// order of elements and refuses unknown ones.
HRESULT CHeaderParser::ExpectStart(std::u16string_view parent, std::u16string_view name,
                                   CXmlToken& token) {
    HRESULT status = NextElementToken(parent, token);
    if (FAILED(status)) {
        return status;
    }
    switch (token.kind) {
        case XmlTokenKind::StartTag:
            if (token.name != name) {
                return Structure(
                    TrFormat("{1} found where {2} belongs", {Tag(token.name), Tag(name)}));
            }
            return S_OK;
        case XmlTokenKind::EndTag:
            return Structure(TrFormat("{1} ends before {2}", {Tag(parent), Tag(name)}));
        // Text has been dealt with by NextElementToken, so what arrives here is the end of the
        // input.
        default:
            return Structure(TrFormat("the text ends before {1}", {Tag(name)}));
    }
}

// Leaves the token it stopped at in token on failure as well; Run looks at it to give a better
// message for a misplaced nonce.
HRESULT CHeaderParser::ExpectEnd(std::u16string_view name, CXmlToken& token) {
    HRESULT status = NextElementToken(name, token);
    if (FAILED(status)) {
        return status;
    }
    if (token.kind == XmlTokenKind::EndTag && token.name == name) {
        return S_OK;
    }
    if (token.kind == XmlTokenKind::StartTag) {
        return Structure(TrFormat("{1} found where {2} should end", {Tag(token.name), Tag(name)}));
    }
    return NotClosed(name, token);
}

// Calls the reader directly and not through NextElementToken, because here white space is part of
// the value and must not be skipped. The start tag must already be consumed; on success the end
// tag is too.
HRESULT CHeaderParser::ReadContent(std::u16string_view name, std::u16string& value) {
    value.clear();
    CXmlToken token;
    HRESULT status = m_reader.Next(token);
    if (FAILED(status)) {
        return status;
    }
    // The text token is optional: an element with nothing between its tags goes straight to the
    // end tag and leaves value empty. Whether empty is allowed is decided later, by CheckValue or
    // the base64 size checks.
    if (token.kind == XmlTokenKind::Text) {
        value = std::move(token.text);
        status = m_reader.Next(token);
        if (FAILED(status)) {
            return status;
        }
    }
    if (token.kind == XmlTokenKind::EndTag && token.name == name) {
        return S_OK;
    }
    if (token.kind == XmlTokenKind::StartTag) {
        return Structure(
            TrFormat("{1} inside {2}, which holds only text", {Tag(token.name), Tag(name)}));
    }
    return NotClosed(name, token);
}

HRESULT CHeaderParser::ReadTextElement(std::u16string_view parent, std::u16string_view name,
                                       std::u16string& value) {
    CXmlToken token;
    HRESULT status = ExpectStart(parent, name, token);
    if (FAILED(status)) {
        return status;
    }
    // An unknown attribute is refused, not ignored, so that a header cannot carry content that
    // this reader silently drops.
    if (!token.attributes.empty()) {
        return Structure(TrFormat("{1} carries an attribute it does not have", {Tag(name)}));
    }
    return ReadContent(name, value);
}

// The limit applies to the count from CountCharacters, not to the number of UTF-16 code units in
// value. A value exactly at the limit passes.
HRESULT CHeaderParser::CheckValue(std::u16string_view value, std::string_view what,
                                  std::size_t maxCharacters, bool allowEmpty) {
    if (value.empty() && !allowEmpty) {
        return Structure(TrFormat("the {1} is empty", {what}));
    }
    const std::size_t characters = CountCharacters(value);
    if (characters > maxCharacters) {
        return Structure(
            TrFormat("the {1} has {2} characters, more than the {3} a header takes",
                     {what, std::to_string(characters), std::to_string(maxCharacters)}));
    }
    return S_OK;
}

HRESULT CHeaderParser::ReadAttributes() {
    CXmlToken token;
    HRESULT status = ExpectStart(kData, kAttributes, token);
    if (FAILED(status)) {
        return status;
    }
    if (!token.attributes.empty()) {
        return Structure(TrFormat("{1} carries an attribute it does not have", {Tag(kAttributes)}));
    }
    // Each turn handles one attribute element or the closing tag. The closing tag may come at
    // once, so an empty list is valid.
    for (;;) {
        status = NextElementToken(kAttributes, token);
        if (FAILED(status)) {
            return status;
        }
        if (token.kind == XmlTokenKind::EndTag && token.name == kAttributes) {
            return S_OK;
        }
        if (token.kind != XmlTokenKind::StartTag || token.name != kAttribute) {
            if (token.kind == XmlTokenKind::StartTag) {
                return Structure(
                    TrFormat("{1} found inside {2}", {Tag(token.name), Tag(kAttributes)}));
            }
            return RightsFail(RIGHTS_E_HEADER_INVALID,
                              TrFormat("The header is not well-formed XML: {1} is not closed.",
                                       {Tag(kAttributes)}));
        }
        // The size is tested first, so attributes[0] is read only when it exists.
        if (token.attributes.size() != 1 || token.attributes[0].name != kAttributeName) {
            return Structure(
                TrFormat("{1} must carry exactly one attribute, \"name\"", {Tag(kAttribute)}));
        }
        // Tested before the new entry is read, so the list never grows past kMaxAttributes; the
        // entry that would be one too many is refused at its start tag.
        if (m_out.m_attributes.size() >= kMaxAttributes) {
            return Structure(
                TrFormat("more than {1} attributes", {std::to_string(kMaxAttributes)}));
        }
        CHeaderAttribute attribute;
        attribute.name = std::move(token.attributes[0].value);
        status =
            CheckValue(attribute.name, Tr("attribute name"), kMaxAttributeNameCharacters, false);
        if (FAILED(status)) {
            return status;
        }
        // Names must be unique so that FindAttribute has one possible answer. The plain search
        // through the list stays cheap because the list is bounded.
        for (const CHeaderAttribute& other : m_out.m_attributes) {
            if (other.name == attribute.name) {
                return Structure(Tr("an attribute name appears twice"));
            }
        }
        status = ReadContent(kAttribute, attribute.value);
        if (FAILED(status)) {
            return status;
        }
        // An attribute may have an empty value, unlike its name, which was checked above with
        // allowEmpty false.
        status =
            CheckValue(attribute.value, Tr("attribute value"), kMaxAttributeValueCharacters, true);
        if (FAILED(status)) {
            return status;
        }
        m_out.m_attributes.push_back(std::move(attribute));
    }
}

// Needs m_version to be set already, because the version decides which schemes and which signature
// forms are accepted. The signature is stored here but not verified; that is left to Verify.
HRESULT CHeaderParser::ReadSignature() {
    CXmlToken token;
    HRESULT status = ExpectStart(kRoot, kSignature, token);
    if (FAILED(status)) {
        return status;
    }
    // These point into token.attributes, so token must not be read into again while they are in
    // use. ReadContent below has a token of its own.
    const std::u16string* algorithm = nullptr;
    const std::u16string* publicKey = nullptr;
    for (const CXmlAttribute& attribute : token.attributes) {
        if (attribute.name == kAlgorithmAttribute) {
            algorithm = &attribute.value;
        } else if (attribute.name == kPublicKeyAttribute) {
            publicKey = &attribute.value;
        } else {
            return Structure(
                TrFormat("{1} carries an attribute it does not have", {Tag(kSignature)}));
        }
    }
    if (!algorithm || !publicKey) {
        return Structure(
            TrFormat("{1} lacks its \"algorithm\" or \"publickey\" attribute", {Tag(kSignature)}));
    }
    ESignatureScheme scheme = ESignatureScheme::Secp160r1;
    if (!SignatureSchemeFromName(*algorithm, scheme)) {
        return RightsFail(
            RIGHTS_E_HEADER_INVALID,
            Tr("The header is signed with an algorithm this program does not know; it knows "
               "Ed25519 and ECDSA-SHA256-secp160r1."));
    }
    // Version 2 takes either scheme, version 1 only this one.
    if (m_out.m_version == 1 && scheme != ESignatureScheme::Secp160r1) {
        return Structure(
            TrFormat("a header of version 1 is signed with ECDSA-SHA256-secp160r1, not {1}",
                     {SignatureSchemeText(scheme)}));
    }
    status = CPublicKey::Parse(std::u16string_view(*publicKey), m_out.m_publicKey);
    if (FAILED(status)) {
        return Structure(Tr("the signature's public key is not valid"));
    }
    // The scheme is stated twice, by the algorithm attribute and by the key itself. Requiring both
    // to agree lets Verify go by the key's scheme alone and makes the size chosen below the right
    // one for this key.
    if (m_out.m_publicKey.Scheme() != scheme) {
        return Structure(TrFormat("the signature's public key is not a key of its algorithm, {1}",
                                  {SignatureSchemeText(scheme)}));
    }
    std::u16string value;
    status = ReadContent(kSignature, value);
    if (FAILED(status)) {
        return status;
    }
    const std::size_t size =
        scheme == ESignatureScheme::Ed25519 ? kEd25519SignatureSize : kSignatureSize;
    std::vector<std::uint8_t> bytes;
    // The exact size also guarantees that the second half taken by subspan below lies within the
    // bytes.
    if (!Base64Decode(std::u16string_view(value), bytes).Ok() || bytes.size() != size) {
        return Structure(
            TrFormat("the signature is not base64 of {1} bytes", {std::to_string(size)}));
    }
    // In ECDSA, if (r, s) is valid for a message, so is (r, n - s), so each signature has two
    // forms. With a small n of 101, s = 70 and s = 31 would be such a pair, and only 31, the one
    // not above n/2, is taken. Version 1 headers are accepted with either form, and Ed25519
    // signatures are not subject to this test.
    if (m_out.m_version >= 2 && scheme == ESignatureScheme::Secp160r1 &&
        IsHighS(std::span<const std::uint8_t>(bytes).subspan(kSignatureValueSize))) {
        return RightsFail(
            RIGHTS_E_HEADER_INVALID,
            Tr("The header's signature has its s value in the upper half (above n/2): that is "
               "the second form of a signature, which headers of version 2 do not take."));
    }
    m_out.m_signature = std::move(bytes);
    return S_OK;
}

// Reads the whole document in its fixed order: root and version, the DATA element with its fields,
// the signature, the end. The version comes first because it decides whether a nonce is read and
// which signatures are allowed.
HRESULT CHeaderParser::Run() {
    CXmlToken token;
    HRESULT status = ExpectStart({}, kRoot, token);
    if (FAILED(status)) {
        return status;
    }
    // Points into token's attributes, so the version must be evaluated before ExpectStart below
    // reads the next tag into the same token.
    const std::u16string* version = nullptr;
    for (const CXmlAttribute& attribute : token.attributes) {
        if (attribute.name != kVersionAttribute) {
            return Structure(TrFormat("{1} carries an attribute it does not have", {Tag(kRoot)}));
        }
        version = &attribute.value;
    }
    if (!version) {
        return Structure(TrFormat("{1} lacks its \"version\" attribute", {Tag(kRoot)}));
    }
    // Compared as text, not as a number, so a different spelling of the same version number is
    // refused.
    if (*version == kVersion1) {
        m_out.m_version = 1;
    } else if (*version == kVersion2) {
        m_out.m_version = 2;
    } else {
        return RightsFail(
            RIGHTS_E_HEADER_INVALID,
            Tr("The header is of a version this program does not read; it reads versions 1 "
               "and 2."));
    }

    status = ExpectStart(kRoot, kData, token);
    if (FAILED(status)) {
        return status;
    }
    if (!token.attributes.empty()) {
        return Structure(TrFormat("{1} carries an attribute it does not have", {Tag(kData)}));
    }
    // The signed bytes run from the first "<DATA>" to the first "</DATA>"
    // after it, in code units; so both tags must be written exactly so.
    if (m_text.substr(token.begin, token.end - token.begin) != u"<DATA>") {
        // XML itself would allow white space before the closing bracket, so the reader accepts
        // such a tag and the raw text has to be compared.
        return Structure(
            Tr("the start tag of <DATA> holds white space; it must read exactly "
               "\"<DATA>\", where the signed bytes begin"));
    }
    // Remembered now because token is overwritten when the end tag of DATA is read.
    const std::size_t dataBegin = token.begin;
    // From here to the checksum, the first failure stays in status and the remaining steps are
    // skipped, leading to the single return below. The order of the calls is the order the
    // elements must have in the text.
    status = ReadTextElement(kData, kContentId, m_out.m_contentId);
    if (SUCCEEDED(status)) {
        status = CheckValue(m_out.m_contentId, Tr("content ID"), kMaxIdCharacters, false);
    }
    if (SUCCEEDED(status)) {
        status = ReadTextElement(kData, kKeyId, m_out.m_keyId);
    }
    if (SUCCEEDED(status)) {
        status = CheckValue(m_out.m_keyId, Tr("key ID"), kMaxIdCharacters, false);
    }
    if (SUCCEEDED(status)) {
        status = ReadTextElement(kData, kLicenceUrl, m_out.m_licenceUrl);
    }
    // The licence URL may be empty, but its element must still be present; the content ID and the
    // key ID must not be empty.
    if (SUCCEEDED(status)) {
        status = CheckValue(m_out.m_licenceUrl, Tr("licence URL"), kMaxUrlCharacters, true);
    }
    if (SUCCEEDED(status)) {
        status = ReadAttributes();
    }
    std::u16string checksum;
    if (SUCCEEDED(status)) {
        status = ReadTextElement(kData, kChecksum, checksum);
    }
    if (FAILED(status)) {
        return status;
    }
    std::vector<std::uint8_t> bytes;
    // The exact size is required because the bytes are copied into a fixed array, and
    // VerifyKeyChecksum compares that many.
    if (!Base64Decode(std::u16string_view(checksum), bytes).Ok() ||
        bytes.size() != CContentKey::kChecksumSize) {
        return Structure(Tr("the key checksum is not base64 of 8 bytes"));
    }
    std::copy(bytes.begin(), bytes.end(), m_out.m_checksum.begin());
    // A version 1 header leaves the nonce unread; ProtectToFile then generates one of its own when
    // HasNonce reports none.
    if (m_out.m_version >= 2) {
        std::u16string nonce;
        status = ReadTextElement(kData, kNonce, nonce);
        if (FAILED(status)) {
            return status;
        }
        if (!Base64Decode(std::u16string_view(nonce), bytes).Ok() ||
            bytes.size() != CPayloadCipher::kNonceSize) {
            return Structure(Tr("the nonce is not base64 of 8 bytes"));
        }
        std::copy(bytes.begin(), bytes.end(), m_out.m_nonce.begin());
    }
    status = ExpectEnd(kData, token);
    if (FAILED(status)) {
        // ExpectEnd has left the offending start tag in token, so a nonce in a version 1 header
        // can be named as such and not just as an element out of place.
        if (m_out.m_version == 1 && token.kind == XmlTokenKind::StartTag && token.name == kNonce) {
            return Structure(Tr("a header of version 1 holds a <NONCE>, which only version 2 has"));
        }
        return status;
    }
    // The counterpart of the check on the start tag: a spelling such as "</DATA >" is valid XML
    // but would change where the signed bytes end.
    if (m_text.substr(token.begin, token.end - token.begin) != u"</DATA>") {
        return Structure(
            Tr("the end tag of <DATA> holds white space; it must read exactly "
               "\"</DATA>\", where the signed bytes end"));
    }
    // Both tags are included. If "<DATA>" begins at unit 40 and "</DATA>" ends before unit 300,
    // the 260 units between give 520 bytes. They are cut from the original text and not rebuilt
    // from the parsed values, since a different escape or line break would change the bytes and
    // break the signature.
    m_out.m_signedBytes = Utf16LeBytes(m_text.substr(dataBegin, token.end - dataBegin));

    status = ReadSignature();
    if (FAILED(status)) {
        return status;
    }
    status = ExpectEnd(kRoot, token);
    if (FAILED(status)) {
        return status;
    }
    // Once the root is closed, only white space may follow. Without this step, extra content after
    // the root would go unnoticed.
    status = NextElementToken({}, token);
    if (FAILED(status)) {
        return status;
    }
    if (token.kind != XmlTokenKind::End) {
        return Structure(Tr("something follows the root element"));
    }
    return S_OK;
}

// Clears out first and fills it only on success, so after a failure the caller holds an empty
// header and never a half-read one.
HRESULT CProtectedHeader::Parse(std::u16string_view text, CProtectedHeader& out) {
    out = CProtectedHeader();
    // Removes one byte order mark before the length is measured and before parsing, so that
    // neither the limit nor the token positions count it.
    if (!text.empty() && text[0] == u'\uFEFF') {
        text.remove_prefix(1);
    }
    // Checked before the reader starts, so an oversized text costs no parsing.
    if (text.size() > kMaxHeaderUnits) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("The header is longer than {1} UTF-16 code units, more than "
                                   "any header can be; it was not read.",
                                   {std::to_string(kMaxHeaderUnits)}));
    }
    if (text.empty()) {
        return RightsFail(RIGHTS_E_HEADER_INVALID, Tr("The header text is empty."));
    }
    CProtectedHeader header;
    // The parser writes into this local header, which is moved to out only once the whole document
    // has been accepted.
    CHeaderParser parser(text, header);
    HRESULT status = parser.Run();
    if (FAILED(status)) {
        return status;
    }
    out = std::move(header);
    return S_OK;
}

HRESULT CProtectedHeader::ParseObjectData(std::span<const std::uint8_t> data,
                                          CProtectedHeader& out) {
    // Repeated here although Parse does it too, because the two refusals below return without
    // reaching Parse.
    out = CProtectedHeader();
    if (data.size() % 2 != 0) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("The header data has an odd number of bytes ({1}), so it is "
                                   "not UTF-16.",
                                   {std::to_string(data.size())}));
    }
    // The extra unit leaves room for a byte order mark, which Parse removes before it applies the
    // exact limit. Data of kMaxHeaderUnits + 1 units without a mark passes here and is refused
    // there. Testing first keeps the copy below bounded.
    if (data.size() / 2 > kMaxHeaderUnits + 1) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("The header is longer than {1} UTF-16 code units, more than "
                                   "any header can be; it was not read.",
                                   {std::to_string(kMaxHeaderUnits)}));
    }
    std::u16string text(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The low byte comes first: 3C 00 becomes U+003C, "<", and a leading FF FE becomes the
        // mark U+FEFF. Composing the unit by hand gives the same result on a machine of either
        // byte order.
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return Parse(text, out);
}

// A null result means there is no such attribute, which differs from a pointer to an empty value.
// The pointer refers into this header and holds only as long as the header lives and its
// attributes are unchanged. Names must match exactly.
const std::u16string* CProtectedHeader::FindAttribute(std::u16string_view name) const {
    for (const CHeaderAttribute& attribute : m_attributes) {
        if (attribute.name == name) {
            return &attribute.value;
        }
    }
    return nullptr;
}

// The key to check with comes from the caller, and the key the header names must equal it. Passing
// the header's own key therefore shows only that the header is undamaged, not who signed it.
HRESULT CProtectedHeader::Verify(const CPublicKey& trusted) const {
    if (!trusted.IsSet()) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          Tr("No public key has been given to check with."));
    }
    // A header that was never parsed, or whose parsing failed, has no signed bytes and gets this
    // message and not one about a bad signature.
    if (m_signedBytes.empty()) {
        return RightsFail(RIGHTS_E_HEADER_INVALID, Tr("There is no header to check."));
    }
    // Keys of different schemes could not be equal anyway; testing this first allows a message
    // that names both schemes.
    if (trusted.Scheme() != m_publicKey.Scheme()) {
        return RightsFail(
            RIGHTS_E_HEADER_INVALID,
            TrFormat("The header is signed with {1}, but the key it is checked with "
                     "is {2}, so it was not signed with this publisher's key.",
                     {SignatureSchemeText(Scheme()), SignatureKeyKind(trusted.Scheme())}));
    }
    if (!(trusted == m_publicKey)) {
        return RightsFail(
            RIGHTS_E_HEADER_INVALID,
            Tr("The header names another signing key than the one it is checked with, so it "
               "was not signed by this publisher."));
    }
    return trusted.Verify(m_signedBytes, m_signature, m_version >= 2);
}

// Tells a wrong key from the right one before any payload is touched, since decrypting with a
// wrong key would only yield noise. ProtectToFile calls it before it opens the input.
HRESULT CProtectedHeader::VerifyKeyChecksum(const CContentKey& key) const {
    std::array<std::uint8_t, CContentKey::kChecksumSize> checksum{};
    HRESULT status = key.Checksum(checksum);
    if (FAILED(status)) {
        return status;
    }
    // Returns 0 only when all bytes are equal, and takes the same time wherever they differ. Its
    // other results say nothing about order.
    if (CRYPTO_memcmp(checksum.data(), m_checksum.data(), checksum.size()) != 0) {
        return RightsFail(
            RIGHTS_E_KEY_MISMATCH,
            Tr("The content key does not match the header's key checksum: it was derived from "
               "another key seed or another key ID."));
    }
    return S_OK;
}

// Puts the byte order mark FF FE in front of the text, so "<" becomes FF FE 3C 00. The text must
// come without a mark of its own, which ProtectToFile has already removed; Parse strips only one,
// and a second would be left in the text.
std::vector<std::uint8_t> EncodeHeaderObjectData(std::u16string_view headerText) {
    std::vector<std::uint8_t> data{0xFF, 0xFE};
    const std::vector<std::uint8_t> text = Utf16LeBytes(headerText);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}
