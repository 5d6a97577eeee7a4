// pravoly-cli license-check: the check a licence server makes on a
// protected file's header before it issues a licence, as a reference for
// writing one.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/CliCommand.h"
#include "cli/CliSettings.h"
#include "platform/com/ComError.h"
#include "platform/json/JsonWriter.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/KeySeed.h"
#include "rights/LicenceCheck.h"
#include "rights/ProtectedFile.h"
#include "rights/PublicKey.h"

namespace {

// Checks a protected file's header with the publisher's key and the key seed, and reports each
// step as well as the overall verdict. RunLicenceCheck validates the arguments, loads the seed and
// inspects the file; Check then fills a CLicenceReport, and PrintText or PrintJson shows it. The
// separate steps exist to explain a refusal, while the exit status and the final result come from
// CheckHeaderForLicence alone. The content key leaves the report only when --show-key asks for it.
constexpr CCliOption kOptions[] = {
    {"--public-key", true}, {"--id", true},    {"--config", true},
    {"--show-key", false},  {"--json", false},
};

// RunLicenceCheck indexes the first positional unchecked and relies on the arguments having been
// matched against this list.
constexpr const char* kPositionals[] = {"FILE"};

// The outcome of one step, with the reason when it failed (UTF-8).
struct CStep {
    // False means the step was not run, which is different from failing. Only the ID step can stay
    // that way, when no --id is given.
    bool m_checked = false;
    bool m_passed = false;
    std::string m_messageUtf8;

    // Records a finished step. Any success code passes and clears the message; on failure the
    // reason is fetched at once, before the next step makes a rights call of its own.
    void Take(HRESULT status) {
        m_checked = true;
        m_passed = SUCCEEDED(status);
        m_messageUtf8 = m_passed ? std::string() : TakeRightsDetail(status);
    }
};

// Every step on its own, so that the report names each failure, and the
// verdict of CheckHeaderForLicence, which is the one that counts.
struct CLicenceReport {
    std::string m_requestedId;  // narrow, as given; empty when not asked
    CStep m_signature;
    // Filled in by Check directly instead of through Take, so it never has a message; the printers
    // word the result themselves.
    CStep m_id;
    CStep m_checksum;
    CStep m_verdict;
    CContentKey m_contentKey;  // set only when the verdict is success
};

// Turns a step's UTF-8 reason into printable narrow text for the listing; the JSON uses the UTF-8
// as it is.
std::string Reason(const CStep& step) {
    return Printable(Utf8ToAnsi(step.m_messageUtf8));
}

// Runs every step even after one has failed, so a file with both a bad signature and a wrong seed
// has both reported.
CLicenceReport Check(const CProtectedHeader& header, const CPublicKey& publisherKey,
                     const CKeySeed& seed, const std::string& requestedId) {
    CLicenceReport report;
    report.m_requestedId = requestedId;
    report.m_signature.Take(header.Verify(publisherKey));
    // An empty ID means none was asked about: the step stays unchecked and both outputs leave it
    // out.
    if (!requestedId.empty()) {
        report.m_id.m_checked = true;
        // Compared exactly, as UTF-16: a requested "film" does not match a content ID "Film".
        report.m_id.m_passed = AnsiToUtf16(requestedId) == header.ContentId();
    }
    // A local key used for the checksum step only. It never enters the report, so a key that
    // matches the checksum under a bad signature cannot be printed from here.
    CContentKey derived;
    HRESULT status = CContentKey::Derive(seed, std::u16string_view(header.KeyId()), derived);
    // The checksum is tried only with a key that was derived. If deriving fails, that status
    // becomes the checksum step's failure and its reason is shown there.
    if (SUCCEEDED(status)) {
        status = header.VerifyKeyChecksum(derived);
    }
    report.m_checksum.Take(status);
    // Makes the whole check again in one call, independent of the steps above, and is the only
    // place that fills m_contentKey.
    report.m_verdict.Take(CheckHeaderForLicence(header, publisherKey, seed,
                                                AnsiToUtf16(requestedId), report.m_contentKey));
    return report;
}

// The signature, checksum and result lines are always printed, because Check always runs those
// steps; the requested ID and the content key lines depend on the options.
void PrintText(const std::string& path, const CProtectedHeader& header,
               const CLicenceReport& report, bool showKey) {
    std::printf("file: %s\n", Printable(path).c_str());
    std::printf("header version: %u\n", header.Version());
    std::printf("signature scheme: %s\n", SignatureSchemeText(header.Scheme()));
    std::printf("content ID: %s\n", Printable(header.ContentId()).c_str());
    std::printf("key ID: %s\n", Printable(header.KeyId()).c_str());
    if (report.m_id.m_checked) {
        std::printf(
            "requested ID: %s (%s)\n", Printable(report.m_requestedId).c_str(),
            report.m_id.m_passed ? "matches the content ID" : "DIFFERS from the content ID");
    }
    if (report.m_signature.m_passed) {
        std::printf("signature: valid\n");
    } else {
        std::printf("signature: INVALID (%s)\n", Reason(report.m_signature).c_str());
    }
    if (report.m_checksum.m_passed) {
        std::printf("key checksum: matches the key derived from the seed\n");
    } else {
        std::printf("key checksum: MISMATCH (%s)\n", Reason(report.m_checksum).c_str());
    }
    // Both conditions are needed: the user must have asked for the key, and the verdict must have
    // set it. A refused file prints no key even with --show-key.
    if (showKey && report.m_contentKey.IsSet()) {
        std::printf("content key: %s\n", report.m_contentKey.ToBase64().c_str());
    }
    if (report.m_verdict.m_passed) {
        std::printf("result: verified; a licence may be issued\n");
    } else {
        std::printf("result: REFUSED (%s)\n",
                    Printable(Utf8ToAnsi(report.m_verdict.m_messageUtf8)).c_str());
    }
}

// Mirrors the listing as one object. Reasons are added only for failures: "signatureMessage",
// "checksumMessage" and, for the verdict, "message". A program reading this should decide on
// "verified", which is always present.
void PrintJson(const std::string& path, const CProtectedHeader& header,
               const CLicenceReport& report, bool showKey) {
    nlohmann::ordered_json json;
    json["file"] = AnsiToUtf8(path);
    json["headerVersion"] = header.Version();
    json["signatureScheme"] = SignatureSchemeText(header.Scheme());
    json["contentId"] = Utf8(header.ContentId());
    json["keyId"] = Utf8(header.KeyId());
    // Without --id both members are absent, so a missing "idMatches" means not asked and not a
    // mismatch.
    if (report.m_id.m_checked) {
        json["requestedId"] = AnsiToUtf8(report.m_requestedId);
        json["idMatches"] = report.m_id.m_passed;
    }
    json["signature"] = report.m_signature.m_passed ? "valid" : "invalid";
    if (!report.m_signature.m_passed) {
        json["signatureMessage"] = report.m_signature.m_messageUtf8;
    }
    json["checksum"] = report.m_checksum.m_passed ? "match" : "mismatch";
    if (!report.m_checksum.m_passed) {
        json["checksumMessage"] = report.m_checksum.m_messageUtf8;
    }
    // The same rule as in the listing; the member is left out when there is no key to show.
    if (showKey && report.m_contentKey.IsSet()) {
        json["contentKey"] = report.m_contentKey.ToBase64();
    }
    json["verified"] = report.m_verdict.m_passed;
    if (!report.m_verdict.m_passed) {
        json["message"] = report.m_verdict.m_messageUtf8;
    }
    std::printf("%s\n", JsonText(json).c_str());
}

int RunLicenceCheck(const CCliCommand& command, const CCliArguments& args) {
    const std::string path = args.Positionals()[0];
    // The option table only says whether an option takes a value, not that it is required, so that
    // is checked here. There is no fallback to the settings file's SigningKey as in decrypt.
    if (!args.Has("--public-key")) {
        return ReportUsageError(command, Tr("missing --public-key KEY"));
    }
    CPublicKey publisherKey;
    if (const HRESULT status = CPublicKey::Parse(args.Value("--public-key"), publisherKey);
        FAILED(status)) {
        return ReportUsageError(command, "--public-key: " + Utf8ToAnsi(TakeRightsDetail(status)));
    }

    // The ID is checked before Check converts it to UTF-16 for the comparison, and a bad one is a
    // usage error (exit 2), not a refusal of the file.
    if (const CStatus checked = CheckTextOption(args, "--id"); !checked.Ok()) {
        return ReportUsageError(command, checked.m_detail);
    }
    CKeySeed seed;
    // From here on failures exit 1: the command line was well formed, but the settings or the file
    // were not usable.
    if (const CStatus opened = OpenKeySeed(args, seed); !opened.Ok()) {
        return ReportFailure(command, opened.m_detail);
    }

    CProtectedFileInfo info;
    // A file whose unsigned fields disagree with its signed header is refused here, so it gets an
    // error message and no step-by-step report.
    if (const HRESULT result = InspectProtectedFile(path, info); result != S_OK) {
        return ReportFailure(command, MakeErrorMessage(result));
    }
    // Check needs a header, and an unprotected file has none; this is a failure, not a verdict of
    // "REFUSED".
    if (!info.isProtected) {
        return ReportFailure(command,
                             TrFormat("'{1}' is not protected: it has no header to check", {path}));
    }

    const CLicenceReport report =
        Check(info.protection.header, publisherKey, seed, args.Value("--id"));
    const bool showKey = args.Has("--show-key");
    if (args.Has("--json")) {
        PrintJson(path, info.protection.header, report, showKey);
    } else {
        PrintText(path, info.protection.header, report, showKey);
    }
    // Output that could not be finished fails the command even when the header was verified, so a
    // caller does not take a cut-off report for a success.
    if (FinishOutput(command) != CLI_EXIT_OK) {
        return CLI_EXIT_FAILED;
    }
    // Only the verdict counts here, so a script can rely on exit status 0 without reading the
    // individual steps.
    return report.m_verdict.m_passed ? CLI_EXIT_OK : CLI_EXIT_FAILED;
}

}  // namespace

// Matched to CCliCommand's fields by position. The help text promises the exit codes and the order
// of checks that RunLicenceCheck implements, so a change to either belongs in both.
const CCliCommand g_licenceCheckCommand{
    "license-check",
    N_("check a protected file's header as a licence server does"),
    "pravoly-cli license-check FILE --public-key KEY [--id ID] [--config FILE] [--show-key] "
    "[--json]",
    N_(R"(Makes the check a licence server makes before it issues a licence for the
protected file FILE: the header's signature verifies with the publisher's
public key KEY, its content ID is the ID asked about (with --id), and the
content key derived from the key seed and the header's key ID matches the
header's key checksum. Prints the header's version and signature scheme, the
content ID and key ID and the outcome of each step, then "result: verified"
or "result: REFUSED" with the reason. A file whose fields outside the
signature (key ID and licence URL of the Content Encryption Object, nonce and
original size of the protection record) disagree with its signed header is
refused first, with a message naming the field.

  --public-key KEY  the publisher's public key (base64, the "; PublicKey="
                    line of keygen: 44 characters for an Ed25519 key, 28
                    for a secp160r1 key of the first version); required. A
                    key of one kind never verifies a header signed with the
                    other.
  --id ID           the content ID the licence is asked for: the "id" of
                    the licence URL's query
  --config FILE     the settings file with KeySeed in section CONFIG
                    (default: the desktop program's conf.ini, beside
                    pravoly-cli or in ~/.config/Pravoly/)
  --show-key        also print the content key (base64), once every step
                    has passed. The content key is a secret: it decrypts
                    the file. Off by default; use it only where the key is
                    meant to go, such as the licence server's own process.
  --json            print one JSON object (UTF-8) instead of the listing

How the key is derived and the header checked is described in
docs/protected-format.md.

Exit status: 0 verified, 1 refused or failed (a file that cannot be read,
is not protected, or settings without a valid KeySeed), 2 bad usage, a KEY
that is not a public key included.
)"),
    kOptions,
    kPositionals,
    RunLicenceCheck,
};
