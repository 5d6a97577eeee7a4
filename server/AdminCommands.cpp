// The administration commands and the command line of pravoly-license-server.

#include "server/AdminCommands.h"

#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>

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

int FailCommand(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), message.c_str());
    return SERVER_EXIT_FAILED;
}

bool OpenCommandStore(const std::string& command, const std::string& url,
                      std::unique_ptr<ILicenceDatabase>& store) {
    const CStoreStatus status = OpenLicenceDatabase(url, {}, store);
    if (!status.Ok()) {
        FailCommand(command, status.Describe());
        return false;
    }
    return true;
}

namespace {

constexpr std::size_t kPasswordMax = 1024;
constexpr int kDaysMax = 36500;

// Reads one line from standard input; false at its end before any byte.
bool ReadLine(std::string& line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') {
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return any;
}

// Reads a line from the terminal without echo after a prompt.
bool ReadHidden(const char* prompt, std::string& line) {
    std::fprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    termios saved{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = ReadLine(line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    }
    return read;
}

// The new user's password: one line of standard input, or, at a terminal,
// asked twice without echo.
bool ReadNewPassword(const std::string& command, const std::string& name, std::string& password) {
    if (::isatty(STDIN_FILENO)) {
        std::string again;
        const std::string prompt = TrFormat("Password for {1}: ", {name});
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
    if (password.empty()) {
        FailCommand(command, Tr("the password is empty"));
        return false;
    }
    if (password.size() > kPasswordMax) {
        FailCommand(command, TrFormat("the password is longer than {1} bytes",
                                      {std::to_string(kPasswordMax)}));
        return false;
    }
    return true;
}

int UserAdd(const std::string& url, const std::string& name) {
    const std::string command = "user add";
    std::string error;
    if (!CheckUserName(name, error)) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), error.c_str());
        return SERVER_EXIT_USAGE;
    }
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    CUserRecord existing;
    if (store->FindUser(name, existing).Ok()) {
        return FailCommand(command, TrFormat("the user '{1}' exists already", {name}));
    }
    std::string password;
    if (!ReadNewPassword(command, name, password)) {
        return SERVER_EXIT_FAILED;
    }
    CUserRecord user{name, {}};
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
        return FailCommand(command, status.Describe());
    }
    std::printf("%s\n", TrFormat("added the user {1}", {name}).c_str());
    return SERVER_EXIT_OK;
}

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
        return FailCommand(command, status.Describe());
    }
    std::printf("%s\n",
                TrFormat("deleted the user {1} with their grants and licences", {name}).c_str());
    return SERVER_EXIT_OK;
}

// The web console's part of the store opened for a command.
bool OpenConsoleStore(const std::string& command, const std::string& url,
                      std::unique_ptr<ILicenceDatabase>& store, IAdminStore*& admins) {
    if (!OpenCommandStore(command, url, store)) {
        return false;
    }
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
    const std::string command = "admin add";
    std::string error;
    if (!CheckUserName(name, error)) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), error.c_str());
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
        return FailCommand(command, status.Describe());
    }
    std::printf("%s\n", TrFormat("added the administrator {1}", {name}).c_str());
    return SERVER_EXIT_OK;
}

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
        return FailCommand(command, status.Describe());
    }
    std::printf("%s\n",
                TrFormat("deleted the administrator {1} and ended their sessions", {name}).c_str());
    return SERVER_EXIT_OK;
}

int Grant(const std::string& url, const std::string& name, const std::string& videoId, int days,
          int devices) {
    const std::string command = "grant";
    std::string error;
    if (!CheckVideoId(videoId, error)) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), error.c_str());
        return SERVER_EXIT_USAGE;
    }
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    CGrantRecord grant{name, videoId, std::nullopt, devices};
    if (days > 0) {
        grant.m_expiry =
            static_cast<std::int64_t>(std::time(nullptr)) + static_cast<std::int64_t>(days) * 86400;
    }
    const CStoreStatus status = store->PutGrant(grant);
    if (status.m_code == StoreCode::NotFound) {
        return FailCommand(command,
                           TrFormat("there is no user '{1}' (add it with 'user add')", {name}));
    }
    if (!status.Ok()) {
        return FailCommand(command, status.Describe());
    }
    const std::string granted =
        grant.m_expiry
            ? TrFormat("granted {1} to {2} until {3}, on up to {4} devices",
                       {videoId, name, IsoTime(*grant.m_expiry), std::to_string(devices)})
            : TrFormat("granted {1} to {2} until never, on up to {3} devices",
                       {videoId, name, std::to_string(devices)});
    std::printf("%s\n", granted.c_str());
    return SERVER_EXIT_OK;
}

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
        return FailCommand(command, status.Describe());
    }
    std::printf("%s\n", TrFormat("revoked {1} from {2}", {videoId, name}).c_str());
    return SERVER_EXIT_OK;
}

int List(const std::string& url) {
    const std::string command = "list";
    std::unique_ptr<ILicenceDatabase> store;
    if (!OpenCommandStore(command, url, store)) {
        return SERVER_EXIT_FAILED;
    }
    std::vector<CGrantRecord> grants;
    const CStoreStatus status = store->ListGrants(grants);
    if (!status.Ok()) {
        return FailCommand(command, status.Describe());
    }
    for (const CGrantRecord& grant : grants) {
        std::printf("%s\t%s\t%s\t%d\n", grant.m_user.c_str(), grant.m_videoId.c_str(),
                    grant.m_expiry ? IsoTime(*grant.m_expiry).c_str() : "never",
                    grant.m_deviceLimit);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return FailCommand(command, Tr("the list could not be written to standard output"));
    }
    return SERVER_EXIT_OK;
}

// Adds --db to a command.
void AddDatabaseOption(CLI::App& command, std::string& url) {
    command.add_option(
        "--db", url,
        TrFormat("the licence database: sqlite:PATH or postgresql://... (default {1})",
                 {DefaultStoreUrl()}));
}

}  // namespace

int RunLicenceServerCommand(const std::vector<std::string>& args) {
    CLI::App app{
        Tr("The licence server of Pravoly: the licence page that protected files name, and the "
           "viewers' accounts and entitlements."),
        SERVER_PROGRAM_NAME};
    // CLI11's words for its own flags, in the message language; every
    // subcommand copies the help flag's.
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    app.set_version_flag("--version", std::string(SERVER_PROGRAM_NAME) + " " + PRAVOLY_VERSION_TEXT,
                         Tr("Display program version information and exit"));
    app.require_subcommand(1);
    app.footer(
        Tr("Exit status: 0 success, 1 failure, 2 bad usage.\n"
           "A user's password is read from standard input (one line); at a terminal it is asked "
           "twice without echo."));

    std::string url = DefaultStoreUrl();
    std::string name;
    std::string videoId;
    int days = 0;
    int devices = GRANT_DEVICES_DEFAULT;
    CServeOptions serve;

    CLI::App* user = app.add_subcommand("user", Tr("add or delete a viewer's account"));
    user->require_subcommand(1);
    CLI::App* userAdd = user->add_subcommand("add", Tr("add a viewer; the password is read from "
                                                       "standard input"));
    userAdd->add_option("NAME", name, Tr("the user name"))->required();
    AddDatabaseOption(*userAdd, url);
    CLI::App* userDel =
        user->add_subcommand("del", Tr("delete a viewer with their grants and licences"));
    userDel->add_option("NAME", name, Tr("the user name"))->required();
    AddDatabaseOption(*userDel, url);

    CLI::App* admin = app.add_subcommand(
        "admin", Tr("add or delete an administrator of the web console (/admin/)"));
    admin->require_subcommand(1);
    CLI::App* adminAdd = admin->add_subcommand(
        "add", Tr("add an administrator; the password is read from standard input"));
    adminAdd->add_option("NAME", name, Tr("the administrator's name"))->required();
    AddDatabaseOption(*adminAdd, url);
    CLI::App* adminDel =
        admin->add_subcommand("del", Tr("delete an administrator and end their sessions"));
    adminDel->add_option("NAME", name, Tr("the administrator's name"))->required();
    AddDatabaseOption(*adminDel, url);

    CLI::App* grant = app.add_subcommand("grant", Tr("entitle a viewer to a video (replacing an "
                                                     "earlier grant of it)"));
    grant->add_option("NAME", name, Tr("the user name"))->required();
    grant->add_option("VIDEO_ID", videoId, Tr("the video ID the protected file carries"))
        ->required();
    grant->add_option("--days", days, Tr("days until it expires (default: never)"))
        ->check(CLI::Range(1, kDaysMax));
    grant
        ->add_option("--devices", devices,
                     TrFormat("how many devices may hold a licence (default {1})",
                              {std::to_string(GRANT_DEVICES_DEFAULT)}))
        ->check(CLI::Range(1, GRANT_DEVICES_MAX));
    AddDatabaseOption(*grant, url);

    CLI::App* revoke = app.add_subcommand("revoke", Tr("take a viewer's grant of a video away"));
    revoke->add_option("NAME", name, Tr("the user name"))->required();
    revoke->add_option("VIDEO_ID", videoId, Tr("the video ID"))->required();
    AddDatabaseOption(*revoke, url);

    CLI::App* list = app.add_subcommand(
        "list", Tr("print every grant, one a line: user, video ID, expiry (or never), devices"));
    AddDatabaseOption(*list, url);

    CShopCommands shop(app, url);

    std::string backupFile;
    CLI::App* backup = app.add_subcommand(
        "backup", Tr("write a consistent copy of the SQLite licence database, also while a "
                     "server runs"));
    backup->add_option("FILE", backupFile, Tr("the backup file to write (replaced when it exists)"))
        ->required();
    AddDatabaseOption(*backup, url);
    CLI::App* restore = app.add_subcommand(
        "restore", Tr("put a backup in place of the SQLite licence database (no server may run "
                      "on it)"));
    restore->add_option("FILE", backupFile, Tr("the backup file to restore"))->required();
    AddDatabaseOption(*restore, url);

    CLI::App* keygen = app.add_subcommand(
        "keygen", Tr("print a new licence signing key for [SERVER] of the settings file"));

    CInitOptions init;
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
    AddDatabaseOption(*serveCommand, url);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::Success& success) {
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        std::fprintf(
            stderr, "%s: %s\n%s\n", SERVER_PROGRAM_NAME, error.what(),
            TrFormat("Run '{1} --help' for the commands and their options.", {SERVER_PROGRAM_NAME})
                .c_str());
        return SERVER_EXIT_USAGE;
    }

    if (userAdd->parsed()) {
        return UserAdd(url, name);
    }
    if (userDel->parsed()) {
        return UserDelete(url, name);
    }
    if (adminAdd->parsed()) {
        return AdminAdd(url, name);
    }
    if (adminDel->parsed()) {
        return AdminDelete(url, name);
    }
    if (grant->parsed()) {
        return Grant(url, name, videoId, days, devices);
    }
    if (revoke->parsed()) {
        return Revoke(url, name, videoId);
    }
    if (list->parsed()) {
        return List(url);
    }
    if (backup->parsed()) {
        return RunBackupCommand(url, backupFile);
    }
    if (restore->parsed()) {
        return RunRestoreCommand(url, backupFile);
    }
    if (keygen->parsed()) {
        return RunServerKeygen();
    }
    if (initCommand->parsed()) {
        return RunInitCommand(init);
    }
    if (const int shopStatus = shop.Run(); shopStatus >= 0) {
        return shopStatus;
    }
    serve.m_databaseUrl = url;
    return RunServeCommand(serve);
}
