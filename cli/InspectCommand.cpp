// pravoly-cli inspect: what a file's header says about its protection.

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/CliCommand.h"
#include "platform/com/ComError.h"
#include "platform/json/JsonWriter.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/ProtectedFile.h"
#include "rights/PublicKey.h"

namespace {

// Reads a file's header once into a CProtectedFileInfo, optionally checks its signature with a key
// from the command line, and prints the result as a text listing or as one JSON object. RunInspect
// drives this: it parses the key, inspects the file, settles a CSignatureResult and hands both to
// PrintText or PrintJson, which only format. The two printers share UnsignedFields, so they agree
// on what no signature covers. The exit status is decided after printing, so a bad signature still
// yields the full report.
constexpr CCliOption kOptions[] = {
    {"--json", false},
    {"--public-key", true},
};

// RunInspect takes Positionals()[0] without a check of its own, so the arguments must have been
// matched against this list before it runs.
constexpr const char* kPositionals[] = {"FILE"};

// The outcome of checking the signature against the key the user trusts.
enum class SignatureCheck { NotAsked, Valid, Invalid, Unsigned };

// Carries the outcome of the check to the printers, which never call Verify themselves. The
// default, NotAsked, stands when --public-key is absent.
struct CSignatureResult {
    SignatureCheck m_check = SignatureCheck::NotAsked;
    std::string m_messageUtf8;  // why it is invalid
};

// The fields of a protected file that no signature covers beyond the
// container's own: a file of version 1 has its nonce and original size from
// the protection record alone.
std::vector<const char*> UnsignedFields(const CProtectedFileInfo& info) {
    // Holds pointers to string literals, which live as long as the program, so the list can be
    // returned and copied freely. Anything added here must be a literal too. The order of the
    // pushes is the order both outputs show.
    std::vector<const char*> fields;
    if (!info.protection.nonceSigned) {
        fields.push_back("nonce");
    }
    // The size counts as covered when it was taken from the container's File Size; when it comes
    // from the protection record alone, it is listed.
    if (!info.protection.originalSizeFromFileSize) {
        fields.push_back("original file size");
    }
    return fields;
}

// Formats with three decimals and always a point, since to_chars ignores the locale: 12.3456 gives
// "12.346". The 64 bytes leave room for 60 digits before the point; a larger value makes to_chars
// report an error and gives "?".
std::string Seconds(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    // to_chars writes no terminating zero, so the string is built from the range that ends at
    // result.ptr.
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("?");
}

// Writes one "name: value" line per field. Text that comes from the file or the command line
// passes through Printable first; numbers, hex and Base64 are printed as they are.
void PrintText(const std::string& path, const CProtectedFileInfo& info,
               const CSignatureResult& signature) {
    std::printf("file: %s\n", Printable(path).c_str());
    std::printf("size: %llu bytes\n", static_cast<unsigned long long>(info.fileSize));
    std::printf("duration: %s s\n", Seconds(info.durationSeconds).c_str());
    std::printf("protected: %s\n", info.isProtected ? "yes" : "no");
    std::printf("streams:\n");
    for (const CStreamInfo& stream : info.streams) {
        std::printf("  %u %s%s\n", stream.number, Printable(stream.type).c_str(),
                    stream.encrypted ? " encrypted" : "");
    }
    // The protection fields mean something only for a protected file, so an unprotected one ends
    // its listing after the streams, apart from a signature line if a key was given.
    if (info.isProtected) {
        const CProtectedHeader& header = info.protection.header;
        std::printf("header version: %u\n", header.Version());
        std::printf("signature scheme: %s\n", SignatureSchemeText(header.Scheme()));
        std::printf("protection type: %s\n", Printable(info.protection.protectionType).c_str());
        std::printf("content ID: %s\n", Printable(header.ContentId()).c_str());
        std::printf("key ID: %s\n", Printable(header.KeyId()).c_str());
        std::printf("licence URL: %s\n", Printable(header.LicenceUrl()).c_str());
        for (const CHeaderAttribute& attribute : header.Attributes()) {
            std::printf("attribute %s: %s\n", Printable(attribute.name).c_str(),
                        Printable(attribute.value).c_str());
        }
        std::printf("key checksum: %s\n", Base64Encode(header.Checksum()).c_str());
        std::printf("signer public key: %s\n", header.NamedPublicKey().ToBase64().c_str());
        // Nonce and size each say where they came from, because a file of version 1 has them from
        // the protection record, where no signature covers them.
        std::printf(
            "nonce: %s%s\n", HexText(info.protection.record.nonce).c_str(),
            info.protection.nonceSigned ? " (signed)" : " (UNSIGNED: from the protection record)");
        std::printf("original file size: %llu bytes%s\n",
                    static_cast<unsigned long long>(info.protection.record.originalFileSize),
                    info.protection.originalSizeFromFileSize
                        ? " (from the container's File Size; agrees with the record)"
                        : " (UNSIGNED: from the protection record)");
        const std::vector<const char*> unsignedFields = UnsignedFields(info);
        std::string list;
        for (const char* field : unsignedFields) {
            // The separator goes before every entry but the first: with both fields unsigned, list
            // becomes "nonce" and then "nonce, original file size". An empty list is printed as
            // "none".
            list += list.empty() ? field : std::string(", ") + field;
        }
        std::printf("unsigned fields: %s\n", list.empty() ? "none" : list.c_str());
    }
    switch (signature.m_check) {
        case SignatureCheck::NotAsked:
            // Without a trusted key nothing above is proven the publisher's.
            if (info.isProtected) {
                // An unprotected file gets no signature line here, since without a key there was
                // nothing to ask about.
                std::printf("signature: not checked (give --public-key to check it)\n");
            }
            break;
        case SignatureCheck::Valid:
            std::printf("signature: valid\n");
            break;
        case SignatureCheck::Invalid:
            // The reason is kept as UTF-8, which JSON needs, so the listing converts it to the
            // ANSI code page first.
            std::printf("signature: INVALID (%s)\n",
                        Printable(Utf8ToAnsi(signature.m_messageUtf8)).c_str());
            break;
        case SignatureCheck::Unsigned:
            std::printf("signature: none (the file is not protected)\n");
            break;
    }
}

// Builds the whole object in memory and prints it at the end. ordered_json keeps members in the
// order they are assigned, so moving an assignment changes the output's member order.
void PrintJson(const std::string& path, const CProtectedFileInfo& info,
               const CSignatureResult& signature) {
    nlohmann::ordered_json json;
    // The path is narrow text in the ANSI code page, while JSON strings have to be UTF-8.
    json["file"] = AnsiToUtf8(path);
    json["size"] = info.fileSize;
    json["durationSeconds"] = JsonRounded(info.durationSeconds, 3);
    json["protected"] = info.isProtected;
    // Set explicitly so that a file without streams gives an empty array; the loop alone would
    // leave the member out.
    json["streams"] = nlohmann::ordered_json::array();
    for (const CStreamInfo& stream : info.streams) {
        // Three pairs that each begin with a string make nlohmann build an object from the braces,
        // not an array of arrays.
        json["streams"].push_back({
            {"number", stream.number},
            {"type", stream.type},
            {"encrypted", stream.encrypted},
        });
    }
    if (info.isProtected) {
        const CProtectedHeader& header = info.protection.header;
        json["headerVersion"] = header.Version();
        json["signatureScheme"] = SignatureSchemeText(header.Scheme());
        json["protectionType"] = info.protection.protectionType;
        json["contentId"] = Utf8(header.ContentId());
        json["keyId"] = Utf8(header.KeyId());
        json["licenseUrl"] = Utf8(header.LicenceUrl());
        // Starts as an object so that a header without attributes gives {} and not null. Members
        // are keyed by name: if a name occurred twice, the last value would stand here, while the
        // text listing would print both.
        nlohmann::ordered_json attributes = nlohmann::ordered_json::object();
        for (const CHeaderAttribute& attribute : header.Attributes()) {
            attributes[Utf8(attribute.name)] = Utf8(attribute.value);
        }
        json["attributes"] = std::move(attributes);
        json["checksum"] = Base64Encode(header.Checksum());
        json["signerPublicKey"] = header.NamedPublicKey().ToBase64();
        // These two fields, and the header text below, appear only in the JSON; the listing has no
        // line for them.
        json["keyIdField"] = info.protection.keyIdField;
        json["licenseUrlField"] = info.protection.licenceUrlField;
        json["originalFileSize"] = info.protection.record.originalFileSize;
        json["nonce"] = HexText(info.protection.record.nonce);
        // Becomes an array of strings, empty when everything is covered, where the listing prints
        // "none".
        json["unsignedFields"] = UnsignedFields(info);
        json["header"] = Utf8(info.protection.headerText);
    }
    // Readers of the JSON have to allow for absent members: "signature" is left out for an
    // unprotected file when no key was given, and "signatureMessage" is there only when the
    // signature is invalid.
    switch (signature.m_check) {
        case SignatureCheck::NotAsked:
            if (info.isProtected) {
                json["signature"] = "not checked";
            }
            break;
        case SignatureCheck::Valid:
            json["signature"] = "valid";
            break;
        case SignatureCheck::Invalid:
            json["signature"] = "invalid";
            json["signatureMessage"] = signature.m_messageUtf8;
            break;
        case SignatureCheck::Unsigned:
            json["signature"] = "none";
            break;
    }
    std::printf("%s\n", JsonText(json).c_str());
}

// Returns 2 for a bad key, 1 for a file that cannot be inspected, output that cannot be finished
// or a signature that fails, and 0 otherwise.
int RunInspect(const CCliCommand& command, const CCliArguments& args) {
    const std::string path = args.Positionals()[0];
    CPublicKey trusted;
    const bool checkSignature = args.Has("--public-key");
    // The key is parsed before FILE is opened, so a malformed KEY gives the usage error even when
    // the file is unreadable as well.
    if (checkSignature) {
        if (const HRESULT status = CPublicKey::Parse(args.Value("--public-key"), trusted);
            FAILED(status)) {
            return ReportUsageError(command,
                                    "--public-key: " + Utf8ToAnsi(TakeRightsDetail(status)));
        }
    }

    CProtectedFileInfo info;
    // Any result but S_OK ends the command, so the code below works on a completely filled info.
    if (const HRESULT result = InspectProtectedFile(path, info); result != S_OK) {
        return ReportFailure(command, MakeErrorMessage(result));
    }

    CSignatureResult signature;
    if (checkSignature) {
        // An unprotected file has no header to verify, so it gets an outcome of its own instead of
        // a call to Verify.
        if (!info.isProtected) {
            signature.m_check = SignatureCheck::Unsigned;
        } else if (const HRESULT status = info.protection.header.Verify(trusted); FAILED(status)) {
            signature.m_check = SignatureCheck::Invalid;
            signature.m_messageUtf8 = TakeRightsDetail(status);
        } else {
            signature.m_check = SignatureCheck::Valid;
        }
    }

    if (args.Has("--json")) {
        PrintJson(path, info, signature);
    } else {
        PrintText(path, info, signature);
    }
    // Comes before the signature verdict: if the output could not be finished, the command fails
    // even when the signature is valid.
    if (FinishOutput(command) != CLI_EXIT_OK) {
        return CLI_EXIT_FAILED;
    }
    // Unsigned counts as a failure because the user asked for proof and the file has none. The
    // same unprotected file inspected without --public-key exits 0.
    const bool signatureFailed = signature.m_check == SignatureCheck::Invalid ||
                                 signature.m_check == SignatureCheck::Unsigned;
    return signatureFailed ? CLI_EXIT_FAILED : CLI_EXIT_OK;
}

}  // namespace

// The entries are matched to CCliCommand's fields by position, so their order matters. N_ only
// marks a text for translation and leaves it unchanged here; the usage line is not marked. When an
// option changes, keep the usage line, the help text and kOptions in step.
const CCliCommand g_inspectCommand{
    "inspect",
    N_("show what a media file's header says about its protection"),
    "pravoly-cli inspect FILE [--json] [--public-key KEY]",
    N_(R"(Reads the header of the ASF file FILE (WMV, WMA or ASF) and lists whether it
is protected, its size, duration and streams (number, type, encrypted) and,
for a protected file, its header version and signature scheme (Ed25519, or
ECDSA-SHA256-secp160r1 for keys of the first version), protection type,
content ID, key ID, licence URL, attributes, key checksum, the public key the
header names as its signer, the payload nonce, the size of the original file
and which of these fields no signature covers (the nonce and original size
of a file of version 1). Nothing secret is read or shown: no settings file is
used.

A protected file whose unsigned copies disagree with its signed header (the
key ID or licence URL of the Content Encryption Object, the nonce or the
original size of its protection record) is refused with a message naming the
field.

  --json             print one JSON object (UTF-8) instead of the listing
  --public-key KEY   check the header's signature with the publisher's public
                     key KEY (base64, the "; PublicKey=" line of keygen: 44
                     characters, or 28 for a key of the first version):
                     prints "signature: valid" or "signature: INVALID";
                     without it a protected file's listing ends with
                     "signature: not checked"

Exit status: 0 for an ASF file (protected or not), 1 for a file that cannot
be read, is not ASF or whose protection fields disagree, and 1 when --public-key is given and the signature
does not verify (or the file is not protected); 2 for bad usage, a KEY that
is not a public key included.
)"),
    kOptions,
    kPositionals,
    RunInspect,
};
