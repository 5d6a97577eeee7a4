// The administration commands and the command line of pravoly-license-server.

#include "server/AdminCommands.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "platform/text/Translate.h"
#include "res/PravolyVersion.h"
#include "server/AdminStore.h"
#include "server/BackupCommands.h"
#include "server/InitCommand.h"
#include "server/LicenceDatabase.h"
#include "server/PasswordHash.h"
#include "server/ServeCommand.h"
#include "server/ServerKeygen.h"
#include "server/ServerText.h"
#include "server/ShopCommands.h"

// Turns a command line into one administrative action on the licence database, or into the running
// server, and gives the process its exit status. RunLicenceServerCommand registers the subcommands
// on a CLI11 app whose options write into one CAdminCommandLines, parses, and calls the function
// of the subcommand that was parsed. The account commands share a pattern: check the arguments,
// open the store with OpenCommandStore, call it, then turn its status into a message and an exit
// status. Failures are told on standard error, results on standard output.
int FailCommand(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), message.c_str());
    return SERVER_EXIT_FAILED;
}

// The message is already printed when this gives false, so a caller returns SERVER_EXIT_FAILED
// without a second one. On success the caller owns the store through the unique_ptr, and it is
// destroyed when the command's function returns.
bool OpenCommandStore(const std::string& command, const std::string& url,
                      std::unique_ptr<ILicenceDatabase>& store) {
    const CStoreStatus status = OpenLicenceDatabase(url, {}, store);
    if (!status.Ok()) {
        FailCommand(command, Describe(status));
        return false;
    }
    return true;
}

namespace {

// Counted in bytes, not characters: a password of 400 three-byte UTF-8 characters is 1200 bytes
// long and is refused.
constexpr std::size_t kPasswordMax = 1024;
// The upper bound of grant's --days. Its 36500 days are 3153600000 seconds, more than a 32-bit int
// holds, which is why Grant widens to 64 bits before it multiplies.
constexpr int kDaysMax = 36500;

// Reads one line from standard input; false at its end before any byte.
bool ReadLine(std::string& line) {
    line.clear();
    // An int, so that EOF stays apart from the byte 0xFF; a char could not tell the two from each
    // other.
    int c;
    // Set by the newline too: an empty line gives true with an empty text, and a last line that
    // ends without a newline still counts as read.
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    // Input piped from a file with CRLF endings would otherwise leave a carriage return at the end
    // of the password, and the hash would be of another text than the one typed at a login.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

// Reads a line from the terminal without echo after a prompt.
bool ReadHidden(const char* prompt, std::string& line) {
    // The prompt goes to standard error, so that it stays visible when standard output is
    // redirected and does not mix with the command's result.
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    termios saved{};
    // tcgetattr fails when standard input is no terminal; the line is then read plainly, and no
    // setting is touched before or after the read.
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        // ECHO off hides the typed characters, while ECHONL still echoes the final newline, so the
        // next prompt starts on a line of its own. TCSAFLUSH drops input typed before the change,
        // which would otherwise be taken as the start of the password.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Kept in a variable instead of returned at once: the saved settings must go back on the
    // terminal whether or not a line came, or the shell would be left without echo.
    const bool read = ReadLine(line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    return read;
}

// The new user's password: one line of standard input, or, at a terminal,
// asked twice without echo.
bool ReadNewPassword(const std::string& command, const std::string& name, std::string& password) {
    // A terminal gets the hidden prompt and the repetition; a pipe or a file gives one line
    // without a prompt, so a script can feed the password. Both ways go on to the same checks of
    // emptiness and length below.
    if (::isatty(STDIN_FILENO)) {
        std::string again;
        const std::string prompt = TrFormat("Password for {1}: ", {name});
        // The || stops at the first read that meets the end of input, so Ctrl-D at the first
        // prompt skips the second one.
        if (!ReadHidden(prompt.c_str(), password) || !ReadHidden(Tr("Password again: "), again)) {
            FailCommand(command, Tr("no password was typed"));
            return false;
        }
        if (password != again) {
            FailCommand(command, Tr("the two passwords differ; nothing was changed"));
            return false;
        }
    } else if (!ReadLine(password)) {
        FailCommand(command, Tr("no password on standard input (one line is read)"));
        return false;
    }
    // ReadLine reports an empty line as read, so emptiness needs its own test: pressing Enter at
    // both prompts gives two equal texts and passes the comparison above.
    if (password.empty()) {
        FailCommand(command, Tr("the password is empty"));
        return false;
    }
    // The console's login refuses a password above the same 1024 bytes, so an administrator added
    // with a longer one could not log in. The two limits have to change together.
    if (password.size() > kPasswordMax) {
        FailCommand(command, TrFormat("the password is longer than {1} bytes",
                                      {std::to_string(kPasswordMax)}));
        return false;
    }
    return true;
}

// The name is checked before the database is opened, and the password is asked for after the name
// was looked up. Nothing is stored until AddUser, so an earlier return leaves the accounts as they
// were.
int UserAdd(const std::string& url, const std::string& name) {
    const std::string command = "user add";
    // A malformed name is bad usage, with exit status 2. The message is printed here because
    // FailCommand would give 1.
    if (const CStatus checked = CheckUserName(name); !checked.Ok()) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(),
                     checked.m_detail.c_str());
        return SERVER_EXIT_USAGE;
    }
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    CUserRecord existing;
    // Saves the typing of a password for a name that is taken. It is not the guard: another
    // process may add the name while the password is typed, which AddUser below reports as
    // AlreadyExists.
    if (store->FindUser(name, existing).Ok()) {
        return FailCommand(command, TrFormat("the user '{1}' exists already", {name}));
    }
    std::string password;
    if (!ReadNewPassword(command, name, password)) {
        return SERVER_EXIT_FAILED;
    }
    CUserRecord user{name, {}};
    // HashPassword fills the record's hash in place. Its result is held in a variable so that the
    // overwriting on the next line runs on success and on failure alike.
    const bool hashed = HashPassword(password, user.m_passwordHash);
    std::fill(password.begin(), password.end(), '\0');
    if (!hashed) {
        return FailCommand(command,
                           Tr("the password could not be hashed (OpenSSL's scrypt failed)"));
    }
    const CStoreStatus status = store->AddUser(user);
    if (status.m_code == StoreCode::AlreadyExists) {
        return FailCommand(command, TrFormat("the user '{1}' exists already", {name}));
    }
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    std::printf("%s\n", TrFormat("added the user {1}", {name}).c_str());
    return SERVER_EXIT_OK;
}

// The name is not checked for its form here; a name without an account ends as NotFound with exit
// status 1. A misspelt name is thus a failure that a script notices.
int UserDelete(const std::string& url, const std::string& name) {
    const std::string command = "user del";
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    const CStoreStatus status = store->DeleteUser(name);
    if (status.m_code == StoreCode::NotFound) {
        return FailCommand(command, TrFormat("there is no user '{1}'", {name}));
    }
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    std::printf("%s\n",
                TrFormat("deleted the user {1} with their grants and licences", {name}).c_str());
    return SERVER_EXIT_OK;
}

// The web console's part of the store opened for a command.
bool OpenConsoleStore(const std::string& command, const std::string& url,
                      std::unique_ptr<ILicenceDatabase>& store, IAdminStore*& admins) {
    // admins is borrowed from the store, not owned: the caller has to keep the unique_ptr alive as
    // long as it uses the pointer.
    if (!OpenCommandStore(command, url, store)) {
        return false;
    }
    // Null means that this store has no part for console accounts. The test here lets AdminAdd and
    // AdminDelete use the pointer without one of their own.
    admins = store->Admin();
    if (admins == nullptr) {
        FailCommand(command, Tr("this licence database keeps no administrators"));
        return false;
    }
    return true;
}

// An administrator of the web console: an account of its own table, so
// that a viewer's password never opens the console.
int AdminAdd(const std::string& url, const std::string& name) {
    // The steps and their order are those of UserAdd: check the name, open the store, look the
    // name up, read and hash the password, add. A change to one of the two usually belongs in the
    // other.
    const std::string command = "admin add";
    if (const CStatus checked = CheckUserName(name); !checked.Ok()) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(),
                     checked.m_detail.c_str());
        return SERVER_EXIT_USAGE;
    }
    std::unique_ptr<ILicenceDatabase> store;
    IAdminStore* admins = nullptr;
    if (!OpenConsoleStore(command, url, store, admins)) {
        return SERVER_EXIT_FAILED;
    }
    CAdminRecord existing;
    if (admins->FindAdmin(name, existing).Ok()) {
        return FailCommand(command, TrFormat("the administrator '{1}' exists already", {name}));
    }
    std::string password;
    if (!ReadNewPassword(command, name, password)) {
        return SERVER_EXIT_FAILED;
    }
    CAdminRecord admin{name, {}};
    const bool hashed = HashPassword(password, admin.m_passwordHash);
    std::fill(password.begin(), password.end(), '\0');
    if (!hashed) {
        return FailCommand(command,
                           Tr("the password could not be hashed (OpenSSL's scrypt failed)"));
    }
    const CStoreStatus status = admins->AddAdmin(admin);
    if (status.m_code == StoreCode::AlreadyExists) {
        return FailCommand(command, TrFormat("the administrator '{1}' exists already", {name}));
    }
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    std::printf("%s\n", TrFormat("added the administrator {1}", {name}).c_str());
    return SERVER_EXIT_OK;
}

// The success message says that the sessions end too. That is part of DeleteAdmin in the store; no
// step here does it.
int AdminDelete(const std::string& url, const std::string& name) {
    const std::string command = "admin del";
    std::unique_ptr<ILicenceDatabase> store;
    IAdminStore* admins = nullptr;
    if (!OpenConsoleStore(command, url, store, admins)) {
        return SERVER_EXIT_FAILED;
    }
    const CStoreStatus status = admins->DeleteAdmin(name);
    if (status.m_code == StoreCode::NotFound) {
        return FailCommand(command, TrFormat("there is no administrator '{1}'", {name}));
    }
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    std::printf("%s\n",
                TrFormat("deleted the administrator {1} and ended their sessions", {name}).c_str());
    return SERVER_EXIT_OK;
}

// days is 0 when --days was not given, since the option itself accepts 1 to 36500. devices arrives
// as a checked value from 1 to GRANT_DEVICES_MAX or as the default. Neither is checked again here.
int Grant(const std::string& url, const std::string& name, const std::string& videoId, int days,
          int devices) {
    const std::string command = "grant";
    if (const CStatus checked = CheckVideoId(videoId); !checked.Ok()) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(),
                     checked.m_detail.c_str());
        return SERVER_EXIT_USAGE;
    }
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    CGrantRecord grant{name, videoId, std::nullopt, devices};
    // The days count from this moment, not from midnight: 30 days give now + 30 * 86400 = now +
    // 2592000 seconds. Without --days the expiry stays nullopt, a grant that does not end.
    if (days > 0) {
        grant.m_expiry =
            static_cast<std::int64_t>(std::time(nullptr)) + static_cast<std::int64_t>(days) * 86400;
    }
    const CStoreStatus status = store->PutGrant(grant);
    // Read as a missing user, so the message points to the command that adds one.
    if (status.m_code == StoreCode::NotFound) {
        return FailCommand(command,
                           TrFormat("there is no user '{1}' (add it with 'user add')", {name}));
    }
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    // Two whole sentences instead of one with a part swapped in, so that each can be translated on
    // its own. The argument numbers differ: {3} is the expiry in the first and the device count in
    // the second.
    const std::string granted =
        grant.m_expiry
            ? TrFormat("granted {1} to {2} until {3}, on up to {4} devices",
                       {videoId, name, IsoTime(*grant.m_expiry), std::to_string(devices)})
            : TrFormat("granted {1} to {2} until never, on up to {3} devices",
                       {videoId, name, std::to_string(devices)});
    std::printf("%s\n", granted.c_str());
    return SERVER_EXIT_OK;
}

// Unlike Grant this does not check the form of the video ID: what was not granted ends as
// NotFound, with exit status 1 instead of 2.
int Revoke(const std::string& url, const std::string& name, const std::string& videoId) {
    const std::string command = "revoke";
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    const CStoreStatus status = store->RevokeGrant(name, videoId);
    if (status.m_code == StoreCode::NotFound) {
        return FailCommand(command,
                           TrFormat("the user '{1}' holds no grant for '{2}'", {name, videoId}));
    }
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    std::printf("%s\n", TrFormat("revoked {1} from {2}", {videoId, name}).c_str());
    return SERVER_EXIT_OK;
}

// Prints tabs between the fields and leaves the word never untranslated, so a script can split and
// compare the lines in whatever language the messages are. Without grants it prints nothing and
// succeeds.
int List(const std::string& url) {
    const std::string command = "list";
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    std::vector<CGrantRecord> grants;
    const CStoreStatus status = store->ListGrants(grants);
    if (!status.Ok()) {
        return FailCommand(command, Describe(status));
    }
    for (const CGrantRecord& grant : grants) {
        // The temporary string of IsoTime lives until the whole printf call ends, so its c_str()
        // is valid here. Storing that pointer in a variable before the call would leave it
        // dangling.
        std::printf("%s\t%s\t%s\t%d\n", grant.m_user.c_str(), grant.m_videoId.c_str(),
                    grant.m_expiry ? IsoTime(*grant.m_expiry).c_str() : "never",
                    grant.m_deviceLimit);
    }
    // printf buffers, so a full disk may show first at the flush. Without this test a list cut
    // short would end with status 0 and a script would take it as whole.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return FailCommand(command, Tr("the list could not be written to standard output"));
    }
    return SERVER_EXIT_OK;
}

// Adds --db to a command.
void AddDatabaseOption(CLI::App& command, std::string& url) {
    // The option writes into the one url that the commands share. Without --db it keeps the value
    // it was built with; the default in the help text is there for the reader.
    command.add_option(
        "--db", url,
        TrFormat("the licence database: sqlite:PATH or postgresql://... (default {1})",
                 {DefaultStoreUrl()}));
}

// What the program's own command lines are, and what their parse fills.
struct CAdminCommandLines {
    // CLI11 writes the parsed values straight into these members, so the struct must stay where it
    // is from the registration until the command has run. Several commands bind the same member,
    // such as m_name, which works because a run carries out one command.
    std::string m_url = DefaultStoreUrl();
    std::string m_name;
    std::string m_videoId;
    // Lies outside the range that --days accepts. The range is checked on typed values, not on
    // this default, so 0 can stand for "not given".
    int m_days = 0;
    int m_devices = GRANT_DEVICES_DEFAULT;
    std::string m_backupFile;
    CInitOptions m_init;
    CServeOptions m_serve;

    // Borrowed from the app, which owns its subcommands. RunParsedCommand calls parsed() on these
    // without a null test, so a pointer added here has to be set before the parse.
    CLI::App* m_userAdd = nullptr;
    CLI::App* m_userDel = nullptr;
    CLI::App* m_adminAdd = nullptr;
    CLI::App* m_adminDel = nullptr;
    CLI::App* m_grant = nullptr;
    CLI::App* m_revoke = nullptr;
    CLI::App* m_list = nullptr;
    CLI::App* m_backup = nullptr;
    CLI::App* m_restore = nullptr;
    CLI::App* m_keygen = nullptr;
    CLI::App* m_initCommand = nullptr;
};

// The program's description, its help and version flags and its footer.
void DescribeProgram(CLI::App& app) {
    // CLI11's words for its own flags, in the message language; every
    // subcommand copies the help flag's.
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    app.set_version_flag("--version", std::string(SERVER_PROGRAM_NAME) + " " + PRAVOLY_VERSION_TEXT,
                         Tr("Display program version information and exit"));
    // Exactly one subcommand: none or two are parse errors. RunParsedCommand relies on this when
    // it takes serve as the command left over.
    app.require_subcommand(1);
    app.footer(
        Tr("Exit status: 0 success, 1 failure, 2 bad usage.\n"
           "A user's password is read from standard input (one line); at a terminal it is asked "
           "twice without echo."));
}

// user add, user del, admin add, admin del, grant, revoke and list.
void AddAccountCommands(CLI::App& app, CAdminCommandLines& lines) {
    std::string& url = lines.m_url;
    CLI::App* user = app.add_subcommand("user", Tr("add or delete a viewer's account"));
    // Without this a bare "user" would parse, match none of the stored subcommands and fall
    // through to serve in RunParsedCommand. The same holds for "admin" below.
    user->require_subcommand(1);
    lines.m_userAdd = user->add_subcommand("add", Tr("add a viewer; the password is read from "
                                                     "standard input"));
    lines.m_userAdd->add_option("NAME", lines.m_name, Tr("the user name"))->required();
    AddDatabaseOption(*lines.m_userAdd, url);
    lines.m_userDel =
        user->add_subcommand("del", Tr("delete a viewer with their grants and licences"));
    lines.m_userDel->add_option("NAME", lines.m_name, Tr("the user name"))->required();
    AddDatabaseOption(*lines.m_userDel, url);

    CLI::App* admin = app.add_subcommand(
        "admin", Tr("add or delete an administrator of the web console (/admin/)"));
    admin->require_subcommand(1);
    lines.m_adminAdd = admin->add_subcommand(
        "add", Tr("add an administrator; the password is read from standard input"));
    lines.m_adminAdd->add_option("NAME", lines.m_name, Tr("the administrator's name"))->required();
    AddDatabaseOption(*lines.m_adminAdd, url);
    lines.m_adminDel =
        admin->add_subcommand("del", Tr("delete an administrator and end their sessions"));
    lines.m_adminDel->add_option("NAME", lines.m_name, Tr("the administrator's name"))->required();
    AddDatabaseOption(*lines.m_adminDel, url);

    CLI::App* grant = app.add_subcommand("grant", Tr("entitle a viewer to a video (replacing an "
                                                     "earlier grant of it)"));
    grant->add_option("NAME", lines.m_name, Tr("the user name"))->required();
    grant->add_option("VIDEO_ID", lines.m_videoId, Tr("the video ID the protected file carries"))
        ->required();
    grant->add_option("--days", lines.m_days, Tr("days until it expires (default: never)"))
        ->check(CLI::Range(1, kDaysMax));
    grant
        ->add_option("--devices", lines.m_devices,
                     TrFormat("how many devices may hold a licence (default {1})",
                              {std::to_string(GRANT_DEVICES_DEFAULT)}))
        ->check(CLI::Range(1, GRANT_DEVICES_MAX));
    AddDatabaseOption(*grant, url);
    lines.m_grant = grant;

    CLI::App* revoke = app.add_subcommand("revoke", Tr("take a viewer's grant of a video away"));
    revoke->add_option("NAME", lines.m_name, Tr("the user name"))->required();
    revoke->add_option("VIDEO_ID", lines.m_videoId, Tr("the video ID"))->required();
    AddDatabaseOption(*revoke, url);
    lines.m_revoke = revoke;

    lines.m_list = app.add_subcommand(
        "list", Tr("print every grant, one a line: user, video ID, expiry (or never), devices"));
    AddDatabaseOption(*lines.m_list, url);
}

// backup, restore and keygen.
void AddUpkeepCommands(CLI::App& app, CAdminCommandLines& lines) {
    std::string& url = lines.m_url;
    CLI::App* backup = app.add_subcommand(
        "backup", Tr("write a consistent copy of the SQLite licence database, also while a "
                     "server runs"));
    // backup and restore bind FILE to the same member; it is the target for one and the source for
    // the other.
    backup
        ->add_option("FILE", lines.m_backupFile,
                     Tr("the backup file to write (replaced when it exists)"))
        ->required();
    AddDatabaseOption(*backup, url);
    lines.m_backup = backup;
    CLI::App* restore = app.add_subcommand(
        "restore", Tr("put a backup in place of the SQLite licence database (no server may run "
                      "on it)"));
    restore->add_option("FILE", lines.m_backupFile, Tr("the backup file to restore"))->required();
    AddDatabaseOption(*restore, url);
    lines.m_restore = restore;

    // Takes no --db, as RunServerKeygen is called without arguments and prints its result.
    lines.m_keygen = app.add_subcommand(
        "keygen", Tr("print a new licence signing key for [SERVER] of the settings file"));

    CInitOptions& init = lines.m_init;
    CLI::App* initCommand = app.add_subcommand(
        "init", Tr("write or complete the server's settings file: the publisher's key seed and "
                   "public key, a licence signing key and its certificate"));
    initCommand
        ->add_option("--config", init.m_configPath,
                     Tr("the server's settings file to write or complete (owner-only)"))
        ->required();
    initCommand->add_option("--publisher-config", init.m_publisherConfigPath,
                            Tr("the publisher's conf.ini with KeySeed and SigningKey, where it is "
                               "on this machine"));
    initCommand
        ->add_option("--days", init.m_days,
                     Tr("how many days the licence key's certificate holds (default 365)"))
        ->check(CLI::Range(1, 36500));
    lines.m_initCommand = initCommand;
}

// serve.
void AddServeCommand(CLI::App& app, CAdminCommandLines& lines) {
    // The subcommand's pointer is not kept in lines, because serve is what runs when no other
    // command was parsed.
    CServeOptions& serve = lines.m_serve;
    CLI::App* serveCommand = app.add_subcommand("serve", Tr("answer the licence page over HTTP"));
    serveCommand->add_option("--listen", serve.m_listen, Tr("HOST:PORT (default 127.0.0.1:8080)"));
    serveCommand
        ->add_option("--config", serve.m_configPath,
                     Tr("the settings file with KeySeed and PublicKey in [CONFIG]"))
        ->required();
    serveCommand->add_option("--threads", serve.m_threads, Tr("request threads (default 8)"))
        ->check(CLI::Range(1, 256));
    serveCommand->add_flag("--behind-proxy", serve.m_behindProxy,
                           Tr("take the client's address from X-Forwarded-For, as set by the "
                              "reverse proxy in front"));
    serveCommand->add_option("--metrics", serve.m_metricsListen,
                             Tr("HOST:PORT of a page of counts for Prometheus, GET /metrics "
                                "(default: none; never the --listen address)"));
    serveCommand->add_flag("--page-only", serve.m_pageOnly,
                           Tr("serve the licence page without a licence signing key (licence "
                              "requests are answered 503)"));
    AddDatabaseOption(*serveCommand, lines.m_url);
}

// Parses args (the command line without the program's name, last first);
// an exit status when the parse ends the run (help, version, bad usage).
std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& args) {
    // CLI11's parse of a vector takes the arguments from its back, so their order is turned round:
    // user add ann is handed over as ann, add, user. The parse also consumes the vector, hence a
    // copy.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& success) {
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        // CLI11 has exit codes of its own for the kinds of error. They are replaced by the single
        // status 2 that the footer names.
        std::fprintf(
            stderr, "%s: %s\n%s\n", SERVER_PROGRAM_NAME, error.what(),
            TrFormat("Run '{1} --help' for the commands and their options.", {SERVER_PROGRAM_NAME})
                .c_str());
        return SERVER_EXIT_USAGE;
    }
    return std::nullopt;
}

// Runs the command that was parsed.
int RunParsedCommand(CAdminCommandLines& lines, CShopCommands& shop) {
    const std::string& url = lines.m_url;
    // At most one of these tests holds, so their order does not matter. What counts is the end:
    // serve has no test and must stay last.
    if (lines.m_userAdd->parsed()) {
        return UserAdd(url, lines.m_name);
    }
    if (lines.m_userDel->parsed()) {
        return UserDelete(url, lines.m_name);
    }
    if (lines.m_adminAdd->parsed()) {
        return AdminAdd(url, lines.m_name);
    }
    if (lines.m_adminDel->parsed()) {
        return AdminDelete(url, lines.m_name);
    }
    if (lines.m_grant->parsed()) {
        return Grant(url, lines.m_name, lines.m_videoId, lines.m_days, lines.m_devices);
    }
    if (lines.m_revoke->parsed()) {
        return Revoke(url, lines.m_name, lines.m_videoId);
    }
    if (lines.m_list->parsed()) {
        return List(url);
    }
    if (lines.m_backup->parsed()) {
        return RunBackupCommand(url, lines.m_backupFile);
    }
    if (lines.m_restore->parsed()) {
        return RunRestoreCommand(url, lines.m_backupFile);
    }
    if (lines.m_keygen->parsed()) {
        return RunServerKeygen();
    }
    if (lines.m_initCommand->parsed()) {
        return RunInitCommand(lines.m_init);
    }
    // A negative status means that no shop command was parsed; 0 and above is the exit status of
    // one that ran.
    if (const int shopStatus = shop.Run(); shopStatus >= 0) {
        return shopStatus;
    }
    // --db is bound to lines.m_url and not to a member of the serve options, so the database has
    // to be carried over here.
    lines.m_serve.m_databaseUrl = url;
    return RunServeCommand(lines.m_serve);
}

}  // namespace

int RunLicenceServerCommand(const std::vector<std::string>& args) {
    CLI::App app{
        Tr("The licence server of Pravoly: the licence page that protected files name, and the "
           "viewers' accounts and entitlements."),
        SERVER_PROGRAM_NAME};
    // Comes before the subcommands are added: CLI11 hands the help flag to a subcommand when it is
    // created, so one added earlier would keep CLI11's own wording.
    DescribeProgram(app);
    CAdminCommandLines lines;
    AddAccountCommands(app, lines);
    CShopCommands shop(app, lines.m_url);
    AddUpkeepCommands(app, lines);
    AddServeCommand(app, lines);
    // A value, also 0, means that the run is over: --help gives 0 without a command being run. The
    // optional tells this 0 from "go on".
    if (const std::optional<int> ended = ParseCommandLine(app, args)) {
        return *ended;
    }
    return RunParsedCommand(lines, shop);
}
