// pravoly-cli decrypt: restores the original file from a protected copy.

#include <cstdio>
#include <string>

#include "CliCommand.h"
#include "CliSettings.h"
#include "ComError.h"
#include "InterruptGuard.h"
#include "JobRules.h"
#include "KeySeed.h"
#include "ProgressBar.h"
#include "ProtectedFile.h"

namespace {

constexpr CCliOption kOptions[] = {
    {"--config", true},
};

constexpr const char* kPositionals[] = {"INPUT", "OUTPUT"};

int RunDecrypt(const CCliCommand& command, const CCliArguments& args) {
    const std::string input = args.Positionals()[0];
    const std::string output = args.Positionals()[1];
    if (IsSameFile(input, output)) {
        return ReportFailure(command, "OUTPUT '" + output + "' is the input file itself");
    }

    CKeySeed seed;
    if (std::string error; !OpenKeySeed(args, seed, error)) {
        return ReportFailure(command, error);
    }

    CInterruptGuard interrupt;
    CProgressBar progress("decrypt");
    CProtectObserver observer;
    observer.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        progress.Update(done, total);
    };
    observer.cancel = interrupt.CancelFlag();
    const HRESULT result = DecryptProtectedFile(input, output, seed, &observer);
    progress.Finish(result == S_OK);

    if (interrupt.Interrupted() && result != S_OK) {
        ReportFailure(command, "interrupted; no output was written");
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
    "restore the original file from a protected copy",
    "pravoly-cli decrypt INPUT OUTPUT [--config FILE]",
    R"(Restores the original media file from the protected file INPUT and writes it
to OUTPUT, byte for byte the file that was protected. The content key is
derived from the key seed and the header's key ID and checked against the
header's key checksum, so a wrong seed is refused before anything is written.

  --config FILE   the settings file with KeySeed in section CONFIG
                  (default: the desktop program's conf.ini, beside
                  pravoly-cli or in ~/.config/Pravoly/)

OUTPUT is written to a temporary file beside it and renamed into place; an
OUTPUT that names INPUT is refused. While standard error is a terminal a
progress bar is drawn on it. Ctrl-C stops the work and leaves no output file.

Exit status: 0 restored, 1 failed, 2 bad usage, 130 interrupted.
)",
    kOptions,
    kPositionals,
    RunDecrypt,
};
