// pravoly-cli certify-license-key: the publisher vouches for a licence
// server's signing key, so that players trust the server's licences offline.

#include <openssl/crypto.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cli/CliCommand.h"
#include "cli/CliSettings.h"
#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "licence/LicenceWire.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/PublicKey.h"
#include "rights/SigningKey.h"

namespace {

// --help is missing here because CCliArguments::Parse adds it for each command. The command object
// at the end of the file keeps only a span over this table, so the table must live as long as the
// program does.
constexpr CCliOption kOptions[] = {
    {"--public-key", true},
    {"--days", true},
    {"--config", true},
};

constexpr int kDefaultDays = 365;
// The help text below spells out 36500 and 365 as plain digits, so a change to either constant has
// to be made there too.
constexpr int kMaxDays = 36500;

// A whole number of days from 1 to kMaxDays, or 0.
int ParseDays(const std::string& text) {
    // Five digits are enough for kMaxDays and keep the sum below at 99999 or less, so it cannot
    // overflow an int. The limit counts characters, not value: "00030" gives 30, but "000030" is
    // refused.
    if (text.empty() || text.size() > 5) {
        return 0;
    }
    int days = 0;
    for (const char c : text) {
        // Signs, spaces and decimal points end here as well, so "-5" and "1.5" both give 0.
        if (c < '0' || c > '9') {
            return 0;
        }
        days = days * 10 + (c - '0');
    }
    // "36500" passes and "36501" becomes 0. A typed "0" gives the same 0, which is why the caller
    // needs just one test for a bad value.
    return days <= kMaxDays ? days : 0;
}

// The arguments are checked before the settings file is opened, so a mistake on the command line
// exits with 2 whatever state that file is in. From OpenSettings on, failures exit with 1.
int RunCertify(const CCliCommand& command, const CCliArguments& args) {
    if (!args.Has("--public-key")) {
        return ReportUsageError(command, Tr("missing --public-key KEY"));
    }
    CPublicKey serverKey;
    if (const HRESULT status = CPublicKey::Parse(args.Value("--public-key"), serverKey);
        FAILED(status)) {
        return ReportUsageError(command, "--public-key: " + Utf8ToAnsi(TakeRightsDetail(status)));
    }
    // The default applies only when the option is absent. "--days=" counts as given, so its empty
    // value goes through ParseDays and is refused.
    const int days = args.Has("--days") ? ParseDays(args.Value("--days")) : kDefaultDays;
    if (days == 0) {
        return ReportUsageError(command, TrFormat("--days takes a whole number from 1 to {1}",
                                                  {std::to_string(kMaxDays)}));
    }
    std::string path;
    if (const CStatus opened = OpenSettings(args, path); !opened.Ok()) {
        return ReportFailure(command, opened.m_detail);
    }
    // Reads the file that OpenSettings has just selected in g_iniFile, so it cannot move above
    // that call.
    std::string text = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "");
    if (text.empty()) {
        return ReportFailure(command,
                             TrFormat("'{1}' has no {2} in section CONFIG, the publisher's key "
                                      "that signs the certificate",
                                      {path, CONFIG_KEY_SIGNING_KEY}));
    }
    CSigningKey publisherKey;
    const HRESULT parsed = CSigningKey::Parse(std::string_view(text), publisherKey);
    // The key text is wiped after Parse has read it through the view and before the result is
    // tested, so the failure path clears it too. OPENSSL_cleanse is used because a compiler may
    // drop a plain memset of a buffer that is not read again.
    OPENSSL_cleanse(text.data(), text.size());
    if (FAILED(parsed)) {
        return ReportFailure(command,
                             TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_SIGNING_KEY, path,
                                                            Utf8ToAnsi(TakeRightsDetail(parsed))}));
    }
    // The clock is read once, so start and end lie exactly the given days apart. The days are
    // widened before multiplying: 36500 * 86400 is 3153600000, more than a 32-bit int can hold.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::string token;
    if (const CLicenceStatus made = MakeLicenceKeyCertificate(
            publisherKey, serverKey, now, now + static_cast<std::int64_t>(days) * 86400, token);
        !made.Ok()) {
        return ReportFailure(command, "--public-key: " + Utf8ToAnsi(made.m_detail));
    }
    // Only the finished line goes to standard output, while messages go to standard error, so the
    // output can be redirected straight into a settings file.
    std::printf("LicenseKeyCertificate=%s\n", token.c_str());
    return FinishOutput(command);
}

}  // namespace

// The empty braces mean no positional arguments, so RunCliCommand refuses a stray one before
// RunCertify starts. Texts in N_ are only marked here; Tr looks them up when they are printed.
const CCliCommand g_certifyLicenceKeyCommand{
    "certify-license-key",
    N_("certify a licence server's signing key with the publisher's key"),
    "pravoly-cli certify-license-key --public-key KEY [--days N] [--config FILE]",
    N_(R"(Certifies the licence server's own signing key KEY with the publisher's
SigningKey of the settings file, so that a player that trusts the publisher
trusts the licences that server signs, without asking anyone. Prints one
line for section SERVER of the server's settings file:

  LicenseKeyCertificate=<certificate>

The certificate names the server's key, the fingerprint of the publisher's
public key and the time until which it holds; it is no secret, and the
server sends it with every licence. The server never holds the publisher's
signing key.

  --public-key KEY  the server's licence public key, the "; LicensePublicKey="
                    line of 'pravoly-license-server keygen' (44 base64
                    characters of an Ed25519 key); required
  --days N          how many days the certificate holds, from 1 to 36500
                    (default 365); the server's licences never outlast it
  --config FILE     the settings file with SigningKey in section CONFIG
                    (default: the desktop program's conf.ini)

The certificate's form is described in docs/licence-protocol.md.

Exit status: 0 printed, 1 failed (settings without a valid SigningKey), 2 bad
usage, a KEY that is not an Ed25519 public key included.
)"),
    kOptions,
    {},
    RunCertify,
};
