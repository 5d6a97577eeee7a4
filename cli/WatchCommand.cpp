/*
 * Runs the watch mode from the command line. RunWatchCommand parses the arguments, tests the
 * settings and hands three folders to a CWatchFolder, which reports back through PrintEvent.
 * Without --once the calling thread sleeps in CSignalWait until a signal and then stops the watch;
 * with --once it runs the watch itself while a helper thread waits for the signal. CSignalWait
 * must be built before the watch starts a thread, because the blocked signals are passed on by
 * inheritance. The watch gives its notes as codes with arguments, and the functions in between
 * turn those into sentences in the user's language.
 */
#include "cli/WatchCommand.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "cli/CliArguments.h"
#include "cli/CliSettings.h"
#include "config/IniFile.h"
#include "jobs/WatchFolder.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Added to the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
constexpr int kExitSignalBase = 128;
constexpr unsigned kMaxJobs = 64;

constexpr char kUsage[] = N_(
    "usage: pravoly-cli watch SRC OUT DONE [--config FILE] [--once] [--jobs N] [--settle-ms MS]\n"
    "\n"
    "Protects every media file (.wmv, .asf, .wma) in SRC and its sub-folders into OUT\n"
    "under the same relative path, then moves the source into DONE. Without --once it\n"
    "keeps watching SRC until SIGINT, SIGTERM, SIGHUP or SIGQUIT.\n"
    "\n"
    "  --config FILE   the settings file (default: the desktop program's conf.ini,\n"
    "                  beside pravoly-cli or in ~/.config/Pravoly/)\n"
    "  --once          process what is there now, then exit (0: all succeeded, 1: a file\n"
    "                  failed or a folder could not be walked)\n"
    "  --jobs N        files protected at once (default: one per processor)\n"
    "  --settle-ms MS  how long a file must stay unchanged before it is taken (default 3000)\n"
    "\n"
    "One line per event is printed on standard output, each with the date and time.\n"
    "Several instances, on this machine or others, may watch one SRC: each file is\n"
    "claimed (SRC/.pravoly-claims/) before it is protected, so it is protected once.\n"
    "\n"
    "Exit status: 0 stopped by a signal (without --once) or every file\n"
    "protected (--once), 1 a file failed or the settings or folders cannot be used,\n"
    "2 bad usage, 128 + the signal's number when --once is interrupted.\n");

// jobs and settleMs start with values that no accepted option can give, so an option left out can
// be told from one given: --jobs is at least 1, which leaves 0 free, but --settle-ms may be 0,
// hence -1.
struct CWatchArguments {
    std::vector<std::string> folders;
    std::string config;
    bool hasConfig = false;
    bool once = false;
    unsigned jobs = 0;
    long settleMs = -1;
    bool help = false;
};

int Usage(const std::string& message) {
    std::fprintf(stderr, "pravoly-cli watch: %s\n%s", EscapeForLog(message).c_str(), Tr(kUsage));
    return kExitUsage;
}

int Failure(const std::string& message) {
    std::fprintf(stderr, "pravoly-cli watch: %s\n", EscapeForLog(message).c_str());
    return kExitFailed;
}

// A whole decimal number in [low, high].
bool ParseNumber(const std::string& text, long low, long high, long* pValue) {
    // Nine digits at most keep the value below 10^9, which fits even a 32-bit long, so the loop
    // cannot overflow. A longer text is refused even if the extra digits are leading zeros.
    if (text.empty() || text.size() > 9) {
        return false;
    }
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return false;
    }
    *pValue = value;
    return true;
}

constexpr CCliOption kOptions[] = {
    {"--config", true},
    {"--once", false},
    {"--jobs", true},
    {"--settle-ms", true},
};

// A failure with the message for a usage error.
CStatus Parse(const std::vector<std::string>& args, CWatchArguments* pOut) {
    CCliArguments parsed;
    PRAVOLY_RETURN_IF_FAILED(parsed.Parse(args, kOptions));
    // The fields are filled before the checks below, so after a failure pOut is only partly set;
    // the caller then uses the message alone.
    pOut->folders = parsed.Positionals();
    pOut->help = parsed.Has("--help");
    pOut->once = parsed.Has("--once");
    pOut->hasConfig = parsed.Has("--config");
    pOut->config = parsed.Value("--config");
    long number = 0;
    if (parsed.Has("--jobs")) {
        if (!ParseNumber(parsed.Value("--jobs"), 1, kMaxJobs, &number)) {
            return Fail(
                TrFormat("--jobs needs a whole number from 1 to {1}", {std::to_string(kMaxJobs)}));
        }
        pOut->jobs = static_cast<unsigned>(number);
    }
    if (parsed.Has("--settle-ms")) {
        if (!ParseNumber(parsed.Value("--settle-ms"), 0, 3600000, &number)) {
            return Fail(Tr("--settle-ms needs a whole number of milliseconds"));
        }
        pOut->settleMs = number;
    }
    // Makes sure of the three folders that RunWatchCommand indexes without a test. --help lifts
    // only this rule: a bad --jobs or --settle-ms is refused before it, even beside --help.
    if (!pOut->help && pOut->folders.size() != 3) {
        return Fail(TrFormat("expected three folders (SRC OUT DONE), got {1}",
                             {std::to_string(pOut->folders.size())}));
    }
    return {};
}

// The mode's own reasons in the locale's language; in Chinese they are the
// batch dialog's words.
const char* NoteMessage(WatchNote note) {
    // The texts are returned untranslated, since N_ only marks them; NoteText passes them through
    // Tr. The numbers in braces are positions in the note's arguments, so a new wording may move
    // them but not renumber them.
    switch (note) {
        case WatchNote::None:
            break;
        case WatchNote::SymbolicLink:
            return N_("a symbolic link, not followed");
        case WatchNote::NotMediaFile:
            return N_("not a media file");
        case WatchNote::NotRegularFile:
            return N_("not a regular file");
        case WatchNote::TooDeep:
            return N_(
                "the folders go too deep; not walked further, the files in them were not "
                "protected");
        case WatchNote::CannotWatchFolder:
            return N_("cannot watch the folder for changes: {1}");
        case WatchNote::GoneBeforeProtection:
            return N_("the file went away before it was protected");
        case WatchNote::GoneDuringProtection:
            return N_("the source went away while it was protected");
        case WatchNote::GoneCopyKept:
            return N_(
                "the source went away while it was protected; the protected file was "
                "kept: {1}");
        case WatchNote::LeaseLost:
            return N_(
                "this instance's lease lapsed and other instances took over the files it "
                "had claimed; its claims folder was made again");
        case WatchNote::RecoveryFailed:
            return N_("a file claimed by an interrupted instance cannot be moved back: {1}: {2}");
        case WatchNote::ReturnFailed:
            return N_("cannot move the source back into the source folder; it stays in {1}: {2}");
        case WatchNote::TemporaryRemoved:
            return N_("removed a temporary file left by an interruption: {1}");
        case WatchNote::OutputIsInput:
            return N_("the output file is the source file");
        case WatchNote::MoveFailed:
            return N_(
                "protected, but the source cannot be moved (the protected file was "
                "removed): {1}");
        case WatchNote::AlreadyRunning:
            return N_("the watch is running already");
        case WatchNote::NoClaimsFolder:
            return N_("cannot make the claims folder in SRC: {1}");
        case WatchNote::ChooseFolder:
            return N_("give {1}");
        case WatchNote::NoSuchFolder:
            return N_("{1} does not exist or is not a folder: {2}");
        case WatchNote::CannotOpenFolder:
            return N_("cannot open {1}: {2}: {3}");
        case WatchNote::NotAFolder:
            return N_("{1} is not a folder: {2}");
        case WatchNote::CannotMakeFolder:
            return N_("cannot make {1}: {2}: {3}");
        case WatchNote::SameFolder:
            return N_("{1} and {2} cannot be the same folder: {3}");
        case WatchNote::FolderInside:
            return N_("{1} cannot lie inside {2}: {3}");
        case WatchNote::NoWriteAccess:
            return N_("no permission to write {1}: {2}");
        case WatchNote::CannotClaim:
            return N_("cannot claim the file: {1}");
        case WatchNote::CannotReserveName:
            return N_("cannot reserve the protected file's name: {1}");
        case WatchNote::NoFreeOutputName:
            return N_("no free name for the protected file in the output folder: {1}");
        case WatchNote::BadRelativePath:
            return N_("not a plain relative path");
        case WatchNote::IsSymbolicLink:
            return N_("it is a symbolic link, not followed");
        case WatchNote::CannotOpen:
            return N_("cannot open it: {1}");
        case WatchNote::CannotStat:
            return N_("cannot read the file's details: {1}");
    }
    // Left for None, which has no words; both callers of NoteText test for it first.
    return nullptr;
}

// How a message names one of the three folders given as SRC, OUT or DONE.
const char* FolderName(const std::string& folder) {
    // Any name other than SRC and OUT is taken for DONE, so the argument must be one of the three.
    if (folder == "SRC") {
        return N_("the source folder SRC");
    }
    if (folder == "OUT") {
        return N_("the output folder OUT");
    }
    return N_("the done folder DONE");
}

// The mode's words in the locale's language.
std::string NoteText(WatchNote note, const std::vector<std::string>& args) {
    std::vector<std::string> words = args;
    // Leading arguments that name folders are translated before they are filled in, and the rest
    // stay as given. With a count of 2 and the arguments SRC, OUT and a path, the first two become
    // phrases and the path is kept. The second test keeps the loop inside a list shorter than the
    // count.
    for (int i = 0; i < FolderArgumentCount(note) && i < static_cast<int>(words.size()); ++i) {
        words[i] = Tr(FolderName(words[i]));
    }
    return FillPlaceholders(Tr(NoteMessage(note)), words);
}

// A refusal of the mode in the locale's language when the mode worded it.
std::string RefusalText(const CWatchFolder& watch, const std::string& message) {
    const CWatchWords& words = watch.RefusalWords();
    // A refusal that the watch has as a code is worded here, and the plain message is used only
    // when there is none. This has to be asked after the failed call, while the watch still
    // exists.
    return words.note == WatchNote::None ? message : NoteText(words.note, words.args);
}

// An event's line in the locale's language: the mode's own lines are the
// batch dialog's, in Chinese.
std::string EventLine(const CWatchEvent& event) {
    const std::string path = EscapeForLog(event.relativePath);
    const std::string what = EscapeForLog(
        event.note != WatchNote::None ? NoteText(event.note, event.noteArgs) : event.detail);
    switch (event.kind) {
        case WatchEventKind::Started:
            return TrFormat("watching: {1}", {what});
        case WatchEventKind::Taken:
            return TrFormat("protecting: {1}", {path});
        case WatchEventKind::Protected:
            return TrFormat("protected: {1} → {2}", {path, what});
        case WatchEventKind::Moved:
            return TrFormat("moved: {1} → {2}", {path, what});
        case WatchEventKind::Failed:
            return TrFormat("failed: {1}: {2}", {path, what});
        case WatchEventKind::Skipped:
            return TrFormat("skipped: {1} ({2})", {path, what});
        case WatchEventKind::Cancelled:
            return TrFormat("cancelled: {1} (the source stays, no output file was written)",
                            {path});
        case WatchEventKind::Changed:
            return TrFormat(
                "the source changed while it was protected; it is protected again "
                "later: {1}",
                {path});
        case WatchEventKind::Warning:
            return path.empty() ? TrFormat("warning: {1}", {what})
                                : TrFormat("warning: {1}: {2}", {path, what});
        case WatchEventKind::Recovered:
            return TrFormat("took over a file of an interrupted instance: {1} → {2}", {path, what});
        case WatchEventKind::Discarded:
            return TrFormat(
                "the source went away while it was protected; its protected file "
                "was removed: {1} → {2}",
                {path, what});
        case WatchEventKind::Stopped:
            return Tr("stopped watching");
    }
    return what;
}

// Serves as the watch's event callback. It keeps its time in locals and uses localtime_r, and the
// whole line goes out in one printf, so lines printed by different threads would not mix.
void PrintEvent(const CWatchEvent& event) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // One log line each, whatever a file name holds.
    std::printf("%s %s\n", stamp, EscapeForLog(EventLine(event)).c_str());
    // Standard output is fully buffered when it goes to a file or a pipe, so without the flush a
    // log would lag behind the events.
    std::fflush(stdout);
}

// SIGINT, SIGTERM, SIGHUP (a closed terminal or ssh session) and SIGQUIT,
// blocked in every thread from construction on (the mode's threads inherit
// the mask) and read from a descriptor instead; SIGXFSZ is ignored, so a
// file-size limit fails the write rather than killing the mode mid-file.
class CSignalWait {
public:
    CSignalWait() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        sigaddset(&m_set, SIGHUP);
        sigaddset(&m_set, SIGQUIT);
        // Blocking comes before signalfd: a signal that arrives in between stays pending and is
        // read from the descriptor later, where an unblocked one would by default end the process
        // at once. The call affects this thread only and threads made later copy its mask, so the
        // object has to be built in the thread that starts the others.
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &m_previousFileSize);
        m_signalFd = ::signalfd(-1, &m_set, SFD_CLOEXEC);
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    }
    ~CSignalWait() {
        if (m_signalFd >= 0) {
            ::close(m_signalFd);
        }
        if (m_wakeFd >= 0) {
            ::close(m_wakeFd);
        }
        // Signals that arrived meanwhile were read; restore the mask.
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        sigaction(SIGXFSZ, &m_previousFileSize, nullptr);
    }
    CSignalWait(const CSignalWait&) = delete;
    CSignalWait& operator=(const CSignalWait&) = delete;

    // Waits for a signal (its number) or a Wake (0).
    int Wait() {
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                // A poll cut short by a signal handler is simply repeated; any other failure ends
                // the wait with 0, as a Wake would.
                if (errno == EINTR) {
                    continue;
                }
                return 0;
            }
            // The signal descriptor is looked at first, so when a signal and a Wake are both there
            // the signal's number is returned.
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                // Reading takes the signal off the pending set, so it is not delivered again when
                // the old mask comes back.
                if (::read(m_signalFd, &info, sizeof info) == sizeof info) {
                    return static_cast<int>(info.ssi_signo);
                }
            }
            // The counter is not read back, so a Wake is not used up: one that comes before Wait
            // still ends it.
            if (fds[1].revents & POLLIN) {
                return 0;
            }
        }
    }
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
    struct sigaction m_previousFileSize {};
    int m_signalFd = -1;
    int m_wakeFd = -1;
};

}  // namespace

int RunWatchCommand(const std::vector<std::string>& args) {
    CWatchArguments parsed;
    if (const CStatus status = Parse(args, &parsed); !status.Ok()) {
        return Usage(status.m_detail);
    }
    if (parsed.help) {
        std::fputs(Tr(kUsage), stdout);
        return kExitOk;
    }
    // The settings hold the secrets every protection needs, and licence
    // settings that break the settings dialog's rules stop the command
    // before any folder is made.
    const std::string settingsPath = parsed.hasConfig ? parsed.config : DefaultSettingsPath();
    // Filled only to have the licence rules checked; the watch is not handed this object.
    CLicenceSettings settings;
    CStatus opened = OpenSettingsFile(settingsPath, parsed.hasConfig);
    if (opened.Ok()) {
        opened = ReadCliLicenceSettings(settingsPath, settings);
    }
    if (!opened.Ok()) {
        return Failure(opened.m_detail);
    }

    CWatchFolderOptions options;
    options.sourceDir = parsed.folders[0];
    options.outputDir = parsed.folders[1];
    options.doneDir = parsed.folders[2];
    options.jobs = parsed.jobs;
    if (parsed.settleMs >= 0) {
        options.settleInterval = std::chrono::milliseconds(parsed.settleMs);
    }

    // Declared before watch so that it is built first and destroyed last: the signals are blocked
    // before the watch can start a thread, and the mask comes back only after the watch is gone.
    CSignalWait signals;
    CWatchFolder watch(options, PrintEvent);
    std::string message;
    if (!parsed.once) {
        // Start returns while the watch goes on, which leaves this thread free to wait. A signal
        // is the normal way to end this mode, so the exit status is 0 whichever of the four came.
        if (FAILED(watch.Start(&message))) {
            return Failure(RefusalText(watch, message));
        }
        signals.Wait();
        watch.Stop();
        return kExitOk;
    }

    // The signals are waited for beside the run, which stops at the first.
    // The request is repeated until the run is over, so one that comes
    // before the run has begun is not lost.
    int signal = 0;
    // Atomic because the waiter reads it while this thread sets it. signal can be a plain int:
    // only the waiter writes it, and this thread reads it after join, which orders the two.
    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        signal = signals.Wait();
        // After a Wake, Wait returns 0 and the loop is not entered. After a signal, the stop is
        // asked for every 20 ms until finished is set.
        while (signal != 0 && !finished.load()) {
            watch.RequestStop();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    CWatchFolderSummary summary;
    const HRESULT hr = watch.RunOnce(&summary, &message);
    // The order matters: finished is set first so that a waiter in its loop leaves it, then Wake
    // releases one still in Wait, and only then can join be sure to return. The join comes before
    // the returns below because destroying a joinable std::thread ends the program.
    finished = true;
    signals.Wake();
    waiter.join();
    if (FAILED(hr)) {
        return Failure(RefusalText(watch, message));
    }
    // Tested before the counts, so an interrupted run reports the signal even if files failed or
    // were cancelled.
    if (signal != 0) {
        return kExitSignalBase + signal;
    }
    if (summary.unwalkedFolders > 0) {
        // What such a folder holds was not protected, whatever it is.
        std::fprintf(stderr, "pravoly-cli watch: %s\n",
                     TrFormat("{1} folder(s) below SRC could not be walked (too deep or "
                              "unreadable, see the log); the files in them were not protected",
                              {std::to_string(summary.unwalkedFolders)})
                         .c_str());
        return kExitFailed;
    }
    // A cancelled file counts against the run like a failed one, because the exit status 0
    // promises that every file was protected.
    return summary.failedFiles == 0 && summary.cancelledFiles == 0 ? kExitOk : kExitFailed;
}
