// pravoly-cli decrypt: restores the original file from a protected copy.

#include <cstdio>
#include <string>

#include "cli/CliCommand.h"
#include "cli/CliSettings.h"
#include "cli/InterruptGuard.h"
#include "cli/ProgressBar.h"
#include "jobs/JobRules.h"
#include "platform/com/ComError.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/KeySeed.h"
#include "rights/ProtectedFile.h"
#include "rights/PublicKey.h"

namespace {

// Gathers what restoring a file takes, in order of cost: the two paths, the publisher's public
// key, then the key seed from the settings file. Only then does it start DecryptProtectedFile,
// with an observer that carries progress out to the bar and the cancel flag in from the signal
// handler. Each failure before that point returns early, so nothing has been started that needs
// undoing.
constexpr CCliOption kOptions[] = {
    {"--config", true},
    {"--public-key", true},
};

constexpr const char* kPositionals[] = {"INPUT", "OUTPUT"};

int RunDecrypt(const CCliCommand& command, const CCliArguments& args) {
    const std::string input = args.Positionals()[0];
    const std::string output = args.Positionals()[1];
    if (IsSameFile(input, output)) {
        return ReportFailure(command, TrFormat("OUTPUT '{1}' is the input file itself", {output}));
    }

    CPublicKey publisherKey;
    // Parsed before the settings are opened, so a malformed key is a usage error (exit 2) even
    // where the settings file is missing too.
    const bool keyGiven = args.Has("--public-key");
    if (keyGiven) {
        if (const HRESULT status = CPublicKey::Parse(args.Value("--public-key"), publisherKey);
            FAILED(status)) {
            return ReportUsageError(command,
                                    "--public-key: " + Utf8ToAnsi(TakeRightsDetail(status)));
        }
    }

    CKeySeed seed;
    if (const CStatus opened = OpenKeySeed(args, seed); !opened.Ok()) {
        return ReportFailure(command, opened.m_detail);
    }
    // Has to follow OpenKeySeed: PublicKeyFromSettings reads through g_iniFile, which that call
    // points at the settings file.
    if (!keyGiven) {
        if (const CStatus read = PublicKeyFromSettings(SettingsPath(args), publisherKey);
            !read.Ok()) {
            return ReportFailure(command, read.m_detail);
        }
    }

    // Created only now, so a signal during the quick checks above still ends the program in the
    // usual way. It stays in force until the function returns, and ExitStatus below depends on it.
    CInterruptGuard interrupt;
    CProgressBar progress("decrypt");
    CProtectObserver observer;
    observer.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        progress.Update(done, total);
    };
    observer.cancel = interrupt.CancelFlag();
    const HRESULT result = DecryptProtectedFile(input, output, seed, publisherKey, &observer);
    progress.Finish(result == S_OK);

    // Both conditions count: a signal that arrives once the restore has succeeded changes nothing,
    // and the command still exits 0. Otherwise the exit status comes from the signal instead of
    // ReportFailure, for example 128 + 2 = 130 for SIGINT.
    if (interrupt.Interrupted() && result != S_OK) {
        ReportFailure(command, Tr("interrupted; no output was written"));
        return interrupt.ExitStatus();
    }
    if (result != S_OK) {
        return ReportFailure(command, MakeErrorMessage(result));
    }
    return CLI_EXIT_OK;
}

}  // namespace

const CCliCommand g_decryptCommand{
    "decrypt",
    N_("restore the original file from a protected copy"),
    "pravoly-cli decrypt INPUT OUTPUT [--config FILE] [--public-key KEY]",
    N_(R"(Restores the original media file from the protected file INPUT and writes it
to OUTPUT, byte for byte the file that was protected. Before anything is
written, the header's signature is checked with the publisher's public key,
the fields outside the signature (key ID and licence URL of the Content
Encryption Object, nonce and original size of the protection record) are
checked against the signed header, and the content key derived from the key
seed and the header's key ID is checked against the header's key checksum;
a file that fails any of these is refused with a message naming what is
wrong.

  --config FILE     the settings file with KeySeed (and SigningKey) in
                    section CONFIG (default: the desktop program's conf.ini,
                    beside pravoly-cli or in ~/.config/Pravoly/)
  --public-key KEY  the public key the file's header must be signed with
                    (base64, the "; PublicKey=" line of keygen); default:
                    the public key of the settings file's SigningKey. Give
                    it for files signed with an earlier key.

OUTPUT is written to a temporary file beside it and renamed into place; an
OUTPUT that names INPUT is refused. While standard error is a terminal a
progress bar is drawn on it. Ctrl-C stops the work and leaves no output file.

Exit status: 0 restored, 1 failed, 2 bad usage, 130 interrupted.
)"),
    kOptions,
    kPositionals,
    RunDecrypt,
};
