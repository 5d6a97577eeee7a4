// pravoly-cli protect: the single-file job without its dialog.

#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/CliCommand.h"
#include "cli/CliSettings.h"
#include "cli/ExistingOutput.h"
#include "cli/InterruptGuard.h"
#include "cli/ListEntry.h"
#include "cli/ProgressBar.h"
#include "config/IniFile.h"
#include "jobs/JobRules.h"
#include "jobs/ProtectJob.h"
#include "jobs/WatchFolderRules.h"
#include "platform/com/ComError.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "protect/ProtectMediaFile.h"
#include "rights/KeySeed.h"
#include "rights/PublicKey.h"

namespace {

constexpr char kDefaultSuffix[] = "_drm";
constexpr char kCurrentFolder[] = ".";

constexpr CCliOption kOptions[] = {
    {"--id", true},    {"--id-from-name", false}, {"--skip-verified", false}, {"--list", true},
    {"--index", true}, {"--out", true},           {"--suffix", true},         {"--config", true},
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

// What --skip-verified does with the file at the output path: true to
// protect (nothing there, or a file that does not verify, which is replaced
// with a line saying so); false, with the message, to stop, either because
// the path holds a verified copy of id (done set) or a verified copy of
// another ID, which is a good copy of other content and is left as it is.
bool KeepExistingOutput(const CCliCommand& command, const std::string& outputPath,
                        const std::string& id, const CKeySeed& seed, const CPublicKey& publisherKey,
                        std::string& message, bool& done) {
    // The keys must be the ones read from the settings, which RunProtect does only with
    // --skip-verified, so this function must not be called without that option.
    const CExistingOutputCheck check = CheckExistingOutput(outputPath, id, seed, publisherKey);
    switch (check.m_kind) {
        case EExistingOutput::Absent:
            return true;
        case EExistingOutput::NotVerified:
            // A folder there is the protection's to refuse, with its own message.
            if (!check.m_replaceable) {
                return true;
            }
            ReportNote(command, TrFormat("'{1}' is there but is no verified protected copy ({2}); "
                                         "it is replaced",
                                         {outputPath, check.m_reason}));
            return true;
        // done separates this stop from the OtherId one: both return false with a message, but the
        // caller turns this one into success and the other into a failure.
        case EExistingOutput::Verified:
            done = true;
            message = TrFormat(
                "'{1}' is already a verified protected copy of ID '{2}'; it is left as it is",
                {outputPath, check.m_contentId});
            return false;
        case EExistingOutput::OtherId:
            message = TrFormat(
                "'{1}' is a verified protected copy of another ID, '{2}', not '{3}'; it is "
                "left as it is: remove it, or protect without --skip-verified to replace it",
                {outputPath, check.m_contentId, id});
            return false;
    }
    return true;
}

// The input of this run: INPUT, or the line of --list at the run's index.
// CLI_EXIT_OK with the path, or the exit status of the refusal reported.
int FindInput(const CCliCommand& command, const CCliArguments& args, std::string& input) {
    // Without --list an --index has nothing to count in. It is refused rather than ignored, since
    // a forgotten --list would otherwise make each run of an array protect the same INPUT.
    if (!args.Has("--list")) {
        if (args.Has("--index")) {
            return ReportUsageError(command, Tr("--index is the index of a --list"));
        }
        // Element 0 exists only if the arguments were checked for INPUT before the command was
        // run; that is a precondition here.
        input = args.Positionals()[0];
        return CLI_EXIT_OK;
    }
    std::uint64_t index = 0;
    if (const CStatus resolved = ResolveListIndex(args, index); !resolved.Ok()) {
        return ReportUsageError(command, resolved.m_detail);
    }
    // Whether the list cannot be read or its line is blank, a comment or past the end, the exit
    // status is CLI_EXIT_LIST, so a job engine can tell a list without an input from a failed
    // protection. input stays empty then, since ReadListEntry sets it only for a line that names
    // an input.
    if (const CListStatus read = ReadListEntry(args.Value("--list"), index, input); !read.Ok()) {
        ReportFailure(command, read.m_detail);
        return CLI_EXIT_LIST;
    }
    return CLI_EXIT_OK;
}

// The video ID: --id, or with --id-from-name the watch mode's rule applied
// to the input's file name. CLI_EXIT_OK with the ID, or the exit status of
// the refusal reported.
int FindVideoId(const CCliCommand& command, const CCliArguments& args, const std::string& input,
                std::string& id) {
    const bool fromName = args.Has("--id-from-name");
    // Equal flags mean both or neither. With both, true == true and fromName picks the first
    // message; with neither, false == false and the second one is given. Past this point exactly
    // one of the two is present.
    if (args.Has("--id") == fromName) {
        return ReportUsageError(command, fromName
                                             ? Tr("--id and --id-from-name cannot both be given")
                                             : Tr("missing --id ID (or --id-from-name)"));
    }
    if (const CStatus checked = CheckTextOption(args, "--id"); !checked.Ok()) {
        return ReportUsageError(command, checked.m_detail);
    }
    if (!fromName) {
        id = args.Value("--id");
        return CLI_EXIT_OK;
    }
    const std::string name = SplitFolderAndName(input).name;
    // The name is tested before the ID is cut from it, because the ID goes into the copy as text.
    // This is a failure of the run and not bad usage, as the arguments themselves were well
    // formed.
    if (!IsValidText(name)) {
        return ReportFailure(command, TrFormat("the file name of '{1}' is not valid text in the "
                                               "code page, so it gives no ID; give --id ID",
                                               {input}));
    }
    id = ContentIdFromFileName(name);
    return CLI_EXIT_OK;
}

// Settles what can be refused early, then hands one job to ProtectOneFile and turns its result
// into messages and an exit status. Input, ID, settings and keys come in that order, each
// returning at once on a refusal, so no protection starts before they are all there. On success
// the path of the copy is printed on standard output, where a script can pick it up.
int RunProtect(const CCliCommand& command, const CCliArguments& args) {
    std::string input;
    if (const int status = FindInput(command, args, input); status != CLI_EXIT_OK) {
        return status;
    }
    std::string id;
    if (const int status = FindVideoId(command, args, input, id); status != CLI_EXIT_OK) {
        return status;
    }

    std::string settingsPath;
    if (const CStatus opened = OpenSettings(args, settingsPath); !opened.Ok()) {
        return ReportFailure(command, opened.m_detail);
    }
    // --skip-verified checks an existing copy with the keys it would be
    // protected with now.
    const bool skipVerified = args.Has("--skip-verified");
    // Both stay unset without --skip-verified, and the hook below reads them only with it.
    CKeySeed seed;
    CPublicKey publisherKey;
    if (skipVerified) {
        // The second read runs only if the first succeeded, so keys holds the first failure and
        // one test covers both.
        CStatus keys = ReadKeySeed(settingsPath, seed);
        if (keys.Ok()) {
            keys = PublicKeyFromSettings(settingsPath, publisherKey);
        }
        if (!keys.Ok()) {
            return ReportFailure(command, keys.m_detail);
        }
    }

    // A bare file name has no folder part: its folder is the current one.
    const std::string given = args.Has("--out") ? args.Value("--out") : GetPathDir(input);
    // The locals from here on are tied together: the observer takes the guard's cancel flag, its
    // callback refers to progress, and the job holds a pointer to the observer. They have to
    // outlive the call of ProtectOneFile, so they belong in this scope and not in a helper that
    // returns the job.
    CInterruptGuard interrupt;
    CProgressBar progress("protect");
    CProtectObserver observer;
    observer.progress = [&progress](std::uint64_t done, std::uint64_t total) {
        progress.Update(done, total);
    };
    observer.cancel = interrupt.CancelFlag();
    CProtectJob job;
    job.inputPath = input;
    // For INPUT clip.wmv without --out, given is empty and the copy goes to "."; for in/clip.wmv
    // it goes beside the input. An empty --out also means the current folder.
    job.outputDir = given.empty() ? std::string(kCurrentFolder) : given;
    job.suffix = args.Value("--suffix", kDefaultSuffix);
    job.videoId = id;
    job.observer = &observer;
    // Where the file system has no unnamed files, a protection killed part
    // way (a dropped ssh session, say) left its hidden temporary file beside
    // the output; the next protection of the same output removes it.
    bool alreadyDone = false;
    // Runs within ProtectOneFile, before the protection starts. A failure returned here ends the
    // job at the BeforeProtection step, which is how an existing copy stops the run without being
    // touched. It captures locals by reference, so the job must not be used after this function
    // returns.
    job.beforeProtection = [&]() -> CStatus {
        // Composed from the job's own folder, input and suffix, so that the sweep and the check
        // look at the name this job is to write.
        const std::string outputPath = ComposeOutputPath(job.outputDir, job.inputPath, job.suffix);
        const CFolderAndName output = SplitFolderAndName(outputPath);
        // An output path without a folder part gets "." here, as an empty path cannot be opened.
        // If the folder cannot be opened the sweep is skipped without a message and the job goes
        // on.
        CFd folder(OpenFolderAt(output.folder.empty() ? "." : output.folder, EFolderLink::Follow));
        if (folder.IsOpen()) {
            (void)SweepStaleTemporaries(folder.Get(), output.name);
        }
        std::string message;
        // Comes after the sweep, and tests skipVerified first so that the keys are not looked at
        // when they were never read.
        if (skipVerified && !KeepExistingOutput(command, outputPath, id, seed, publisherKey,
                                                message, alreadyDone)) {
            return Fail(std::move(message));
        }
        return {};
    };
    // The routine's own report (its "COM Exception:" line) gives way to the
    // command's one message, in the locale's language.
    CProtectReportCapture report;
    // The cases before Done are the points where the job stopped without protecting; they differ
    // in where the words that explain it come from.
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
                command, CliLicenceSettingFaultMessage(settingsPath, protection.m_settingFault));
        case ProtectJobStep::BeforeProtection:
            // The hook failed only to stop the job: a verified copy of this ID is already there.
            // The run then ends as a fresh protection would, with the path on standard output, so
            // a list that is run again prints a path for its finished entries too.
            if (alreadyDone) {
                ReportNote(command, protection.m_message);
                std::printf("%s\n", protection.m_outputPath.c_str());
                return FinishOutput(command);
            }
            return ReportFailure(command, protection.m_message);
        case ProtectJobStep::Done:
            break;
    }
    // Done says that the protection was reached, not that it succeeded; m_status tells which.
    const HRESULT result = protection.m_status;
    const std::string& output = protection.m_outputPath;
    // The bar is ended before the path or a message is printed, so that they do not share its
    // line. Success keeps the last drawing, a failure clears it.
    progress.Finish(result == S_OK);

    // A signal that came after the copy was complete changes nothing.
    if (interrupt.Interrupted() && result != S_OK) {
        // The value of ReportFailure is dropped here, because the exit status has to tell of the
        // interruption rather than of a plain failure.
        ReportFailure(command, Tr("interrupted; no protected copy was written"));
        return interrupt.ExitStatus();
    }
    if (result == S_OK) {
        std::printf("%s\n", output.c_str());
        return FinishOutput(command);
    }
    // E_FAIL comes with the routine's report; any other status comes from
    // the object layer before the routine ran.
    ReportFailure(command, result == E_FAIL && !report.Message().empty()
                               ? report.Message()
                               : MakeErrorMessage(result));
    return CLI_EXIT_FAILED;
}

}  // namespace

// The help text restates rules that live in code: the default suffix is kDefaultSuffix, the order
// of the index variables is that of kIndexVariables, and the status for a list without an input
// comes from FindInput. A change in one of them needs the same change here.
const CCliCommand g_protectCommand{
    "protect",
    N_("write a protected copy of a WMV, WMA or ASF file"),
    "pravoly-cli protect {INPUT | --list FILE [--index N]} {--id ID | --id-from-name} "
    "[--skip-verified] [--out DIR] [--suffix S] [--config FILE]",
    N_(R"(Writes a protected copy of the media file INPUT (WMV, WMA or ASF) and prints
its path on standard output, as the single-file job of the desktop program
does.

  --id ID          the video ID: the content ID and key ID of the copy, and
                   the "id" of its licence URL, percent-encoded there
  --id-from-name   take the video ID from the file name of INPUT, as the
                   watch mode does: the digits after the last underscore of
                   the name without its extension (clip_123.wmv: 123), else
                   that whole name (clip.wmv: clip)
  --skip-verified  when the output path holds a protected copy that verifies
                   as decrypt verifies it (the header's signature with the
                   public key of SigningKey, the key from KeySeed against the
                   header's key checksum, every packet read) and names the
                   same content ID, leave it alone: print its path, say so on
                   standard error and exit 0. A file there that does not
                   verify is replaced, with a line saying so; a copy that
                   verifies but names another ID is left as it is and the run
                   fails (exit 1), since it is a good copy of other content.
                   So a list run again after a crash protects only what is
                   missing.
  --list FILE      take INPUT from line N of FILE, one path a line, read as
                   INPUT is (relative paths from the current folder); lines
                   are counted from 0 as they stand, a blank line or one
                   beginning with '#' included, and either at N is refused
  --index N        the line of --list; without it, N is JOB_COMPLETION_INDEX
                   (a Kubernetes Indexed Job), else SLURM_ARRAY_TASK_ID (a
                   Slurm array run with --array=0-...)
  --out DIR        the folder of the copy (default: the folder of INPUT)
  --suffix S       appended to the base name of INPUT (default: _drm), so
                   the copy of DIR/name.wmv is DIR/name_drm.wmv; it may not
                   hold '/', '\' or a control character, nor be '.' or '..'
  --config FILE    the settings file, with KeySeed, SigningKey, LicenseUrl,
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
stops the job and leaves no output file. --skip-verified does not compare
the licence URL: after a change of LicenseUrl, Width or Height, protect
without it.

Exit status: 0 written (or left alone by --skip-verified), 1 failed, 2 bad
usage, 3 the --list has no input at the index (no list, an index past its
end, a blank or comment line), 130 interrupted.
)"),
    kOptions,
    kPositionals,
    RunProtect,
    "--list",
};
