// pravoly-cli protect: the single-file job without its dialog.

#include <cstdio>
#include <string>

#include "cli/CliCommand.h"
#include "cli/CliSettings.h"
#include "cli/InterruptGuard.h"
#include "cli/ProgressBar.h"
#include "config/IniFile.h"
#include "jobs/JobRules.h"
#include "jobs/ProtectJob.h"
#include "jobs/WatchFolderRules.h"
#include "platform/com/ComError.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/Translate.h"

namespace {

constexpr char kDefaultSuffix[] = "_drm";
constexpr char kCurrentFolder[] = ".";

constexpr CCliOption kOptions[] = {
    {"--id", true},
    {"--out", true},
    {"--suffix", true},
    {"--config", true},
};

constexpr const char* kPositionals[] = {"INPUT"};

// Why CheckOutputPath refused the output path, for suffix.
std::string OutputPathFaultText(OutputPathFault fault, const std::string& suffix) {
    const std::string quoted = "'" + EscapeForLog(suffix) + "'";
    switch (fault) {
        case OutputPathFault::HasNul:
            return Tr("a path or the suffix holds a NUL character");
        case OutputPathFault::SuffixHasSeparator:
            return TrFormat(
                "the suffix {1} holds a path separator ('/' or '\\'); the copy must "
                "stay in the folder of --out",
                {quoted});
        case OutputPathFault::SuffixIsDots:
            return TrFormat("the suffix {1} cannot be '.' or '..'; give another --suffix",
                            {quoted});
        case OutputPathFault::SuffixHasControl:
            return TrFormat(
                "the suffix {1} holds a control character (a tab, a line feed, ...); "
                "give another --suffix",
                {quoted});
        case OutputPathFault::NameIsEmpty:
            return TrFormat(
                "INPUT and the suffix {1} leave the copy no file name; give another "
                "--suffix",
                {quoted});
        case OutputPathFault::NameIsDots:
            return TrFormat(
                "INPUT and the suffix {1} would name the copy '.' or '..', a folder; "
                "give another --suffix",
                {quoted});
        case OutputPathFault::None:
            break;
    }
    return {};
}

int RunProtect(const CCliCommand& command, const CCliArguments& args) {
    const std::string input = args.Positionals()[0];
    if (!args.Has("--id")) {
        return ReportUsageError(command, Tr("missing --id ID"));
    }
    const std::string id = args.Value("--id");

    std::string settingsPath;
    std::string error;
    if (!CheckTextOption(args, "--id", error)) {
        return ReportUsageError(command, error);
    }
    if (!OpenSettings(args, settingsPath, error)) {
        return ReportFailure(command, error);
    }

    // A bare file name has no folder part: its folder is the current one.
    const std::string given = args.Has("--out") ? args.Value("--out") : GetPathDir(input);
    CInterruptGuard interrupt;
    CProgressBar progress("protect");
    CProtectObserver observer;
    observer.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        progress.Update(done, total);
    };
    observer.cancel = interrupt.CancelFlag();
    CProtectJob job;
    job.inputPath = input;
    job.outputDir = given.empty() ? std::string(kCurrentFolder) : given;
    job.suffix = args.Value("--suffix", kDefaultSuffix);
    job.videoId = id;
    job.observer = &observer;
    // Where the file system has no unnamed files, a protection killed part
    // way (a dropped ssh session, say) left its hidden temporary file beside
    // the output; the next protection of the same output removes it.
    job.beforeProtection = [&job](std::string&) {
        const CFolderAndName output =
            SplitFolderAndName(ComposeOutputPath(job.outputDir, job.inputPath, job.suffix));
        CFd folder(OpenFolderAt(output.folder.empty() ? "." : output.folder, EFolderLink::Follow));
        if (folder.IsOpen()) {
            (void)SweepStaleTemporaries(folder.Get(), output.name);
        }
        return true;
    };
    const CProtectJobResult protection = ProtectOneFile(g_iniFile, job);
    switch (protection.m_step) {
        case ProtectJobStep::OutputPath:
            return ReportFailure(command, OutputPathFaultText(protection.m_pathFault, job.suffix));
        case ProtectJobStep::OutputIsInput:
            return ReportFailure(command,
                                 TrFormat("the output path '{1}' is the input file itself; give "
                                          "another --suffix or --out",
                                          {protection.m_outputPath}));
        case ProtectJobStep::Settings:
            return ReportFailure(
                command, CliLicenseSettingFaultMessage(settingsPath, protection.m_settingFault));
        case ProtectJobStep::BeforeProtection:
            return ReportFailure(command, protection.m_message);
        case ProtectJobStep::Done:
            break;
    }
    const HRESULT result = protection.m_status;
    const std::string& output = protection.m_outputPath;
    progress.Finish(result == S_OK);

    // A signal that came after the copy was complete changes nothing.
    if (interrupt.Interrupted() && result != S_OK) {
        ReportFailure(command, Tr("interrupted; no protected copy was written"));
        return interrupt.ExitStatus();
    }
    if (result == S_OK) {
        std::printf("%s\n", output.c_str());
        return FinishOutput(command);
    }
    // E_FAIL has been reported by the routine already ("COM Exception: ...");
    // any other status comes from the object layer before the routine ran.
    if (result != E_FAIL) {
        ReportFailure(command, MakeErrorMessage(result));
    }
    return CLI_EXIT_FAILED;
}

}  // namespace

const CCliCommand g_protectCommand{
    "protect",
    N_("write a protected copy of a WMV, WMA or ASF file"),
    "pravoly-cli protect INPUT --id ID [--out DIR] [--suffix S] [--config FILE]",
    N_(R"(Writes a protected copy of the media file INPUT (WMV, WMA or ASF) and prints
its path on standard output, as the single-file job of the desktop program
does.

  --id ID         the video ID: the content ID and key ID of the copy, and
                  the "id" of its licence URL, percent-encoded there
  --out DIR       the folder of the copy (default: the folder of INPUT)
  --suffix S      appended to the base name of INPUT (default: _drm), so the
                  copy of DIR/name.wmv is DIR/name_drm.wmv; it may not hold
                  '/', '\' or a control character, nor be '.' or '..'
  --config FILE   the settings file, with KeySeed, SigningKey, LicenseUrl,
                  Width and Height in section CONFIG (default: the desktop
                  program's conf.ini, beside pravoly-cli or in
                  ~/.config/Pravoly/)

The licence URL in the copy's header is LicenseUrl?id=ID&dlgx=W&dlgy=H, with
the licence window's width and height from Width and Height; when LicenseUrl
has a query already, "&" joins the two, and a "#fragment" stays last.
LicenseUrl must be an http:// or https:// address with a host, and Width and
Height whole numbers from 0 to 2000, as the settings dialog requires. The copy
is written to a temporary file beside its final name and renamed into place;
INPUT itself is only read, and an output path that names INPUT is refused.
While standard error is a terminal a progress bar is drawn on it. Ctrl-C
stops the job and leaves no output file.

Exit status: 0 written, 1 failed, 2 bad usage, 130 interrupted.
)"),
    kOptions,
    kPositionals,
    RunProtect,
};
