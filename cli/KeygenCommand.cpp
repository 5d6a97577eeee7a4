// pravoly-cli keygen: new secrets for conf.ini.

#include <cstdio>
#include <string>

#include "cli/CliCommand.h"
#include "config/ConfigKeys.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/KeySeed.h"
#include "rights/SigningKey.h"

namespace {

// The flag tells whether the option takes a value; this one is a plain switch.
constexpr CCliOption kOptions[] = {
    {"--legacy-secp160r1", false},
};

// Makes both secrets before printing anything, so a failure of either leaves standard output
// without half a configuration.
int RunKeygen(const CCliCommand& command, const CCliArguments& args) {
    CKeySeed seed;
    if (const HRESULT status = CKeySeed::Generate(seed); FAILED(status)) {
        // The rights layer's detail text is UTF-8 and is converted to the narrow code page before
        // it is reported.
        return ReportFailure(command, Utf8ToAnsi(TakeRightsDetail(status)));
    }
    CSigningKey signingKey;
    const bool legacy = args.Has("--legacy-secp160r1");
    // Both generators fill the same CSigningKey type, so the printing below is the same for either
    // kind of key.
    if (const HRESULT status =
            legacy ? CSigningKey::GenerateLegacy(signingKey) : CSigningKey::Generate(signingKey);
        FAILED(status)) {
        return ReportFailure(command, Utf8ToAnsi(TakeRightsDetail(status)));
    }
    // This is the one place where the program shows a secret: to the user
    // who asked for new ones, on standard output, and nowhere else.
    std::string secret = signingKey.ToBase64();
    // The seed's text is printed by pointer and length, so it needs no terminating NUL. The names
    // come from the shared configuration key constants, which keeps the lines in step with them;
    // the public key goes behind ';' so that conf.ini takes it as a comment.
    std::printf("%s=%.*s\n%s=%s\n; PublicKey=%s\n", CONFIG_KEY_KEY_SEED,
                static_cast<int>(seed.Text().size()), seed.Text().data(), CONFIG_KEY_SIGNING_KEY,
                secret.c_str(), signingKey.PublicKey().ToBase64().c_str());
    secret.assign(secret.size(), '\0');
    // The exit status comes from FinishOutput, not from the key generation, which has succeeded by
    // this point.
    return FinishOutput(command);
}

}  // namespace

// The fields are filled by position: name, summary, usage line, help text, options, positional
// arguments and handler. The empty braces mean that keygen takes no positional argument. N_ marks
// a text for translation.
const CCliCommand g_keygenCommand{
    "keygen",
    N_("print a new key seed and signing key for conf.ini"),
    "pravoly-cli keygen [--legacy-secp160r1]",
    N_(R"(Prints a new random key seed and header signing key, drawn from the system's
cryptographic random generator, as three lines for section CONFIG of
conf.ini:

  KeySeed=<40 letters and digits>
  SigningKey=<44 base64 characters>
  ; PublicKey=<44 base64 characters>

The signing key is an Ed25519 key. Keys of the first version, secp160r1
scalars of 28 base64 characters, keep working where conf.ini holds one: the
length of SigningKey tells which kind it is, and inspect names the scheme
each file is signed with.

  --legacy-secp160r1  make a secp160r1 signing key of the first version (28
                      characters, public key 28 characters) instead, for a
                      licence server that knows no other kind; its
                      signatures are of about 80-bit strength only

The first two are the publisher's secrets: put them into conf.ini (beside
Pravoly, or ~/.config/Pravoly/conf.ini for an installed Pravoly) and keep
them there; they are printed on standard output only and written nowhere
else. Every run prints new ones: content protected with one seed can only
be licensed with that same seed. The third line, a comment in conf.ini, is
the public key that belongs to the signing key: no secret, it is what a
licence server (and 'pravoly-cli inspect --public-key' or 'pravoly-cli
license-check') checks header signatures with.

Exit status: 0 printed, 1 failed, 2 bad usage.
)"),
    kOptions,
    {},
    RunKeygen,
};
