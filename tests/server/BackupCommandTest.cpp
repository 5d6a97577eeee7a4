// pravoly-license-server backup and restore, run as an operator runs them:
// a backup taken while a real serve runs and writes go on, a restore refused
// while a server uses the database and accepted once it stopped, and the
// backups, databases and folders that each refuses with the database left
// as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/LicenceDatabase.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/TestFiles.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs sql on the SQLite file at path; the first column of each row, or
// "error: ..." as the only row.
std::vector<std::string> Query(const std::string& path, const std::string& sql,
                               bool readOnly = true) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    if (sqlite3_open_v2(
            path.c_str(), &db,
            readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
            nullptr) != SQLITE_OK) {
        rows.push_back(std::string("error: ") + sqlite3_errmsg(db));
        sqlite3_close(db);
        return rows;
    }
    char* error = nullptr;
    const auto collect = [](void* into, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(into)->emplace_back(values[0] ? values[0] : "");
        return 0;
    };
    if (sqlite3_exec(db, sql.c_str(), collect, &rows, &error) != SQLITE_OK) {
        rows.assign(1, std::string("error: ") + (error ? error : "?"));
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return rows;
}

class BackupCommandTest : public testing::Test {
protected:
    void SetUp() override {
        m_folder.Write("server.ini", STAND_IN_SERVER_SETTINGS);
        ASSERT_TRUE(AddViewerAlice(m_folder, m_program, m_url));
    }

    CRunResult Run(std::vector<std::string> args, bool withDb = true) {
        args.insert(args.begin(), m_program);
        if (withDb) {
            args.push_back("--db");
            args.push_back(m_url);
        }
        return RunProgram(m_program, args, m_folder.Root(), m_folder.Folder("capture"),
                          std::chrono::seconds(30));
    }

    // Starts serve on the database and waits for its page.
    void StartServe(CChildProcess& child, int& port) {
        port = FreeLoopbackPort();
        const std::vector<std::string> args{m_program,
                                            "serve",
                                            "--page-only",
                                            "--config",
                                            m_folder / "server.ini",
                                            "--db",
                                            m_url,
                                            "--listen",
                                            "127.0.0.1:" + std::to_string(port)};
        ASSERT_TRUE(child.Start(m_program, args, m_folder.Root(), m_folder.Folder("capture")));
        ASSERT_TRUE(PageAnswers(port, std::chrono::seconds(10))) << child.Wait().m_stderr;
    }

    static bool PageAnswers(int port, std::chrono::milliseconds within) {
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(1);
        const auto until = std::chrono::steady_clock::now() + within;
        do {
            if (httplib::Result page = client.Get("/drm/drm.aspx?id=V"); page) {
                return page->status == 200;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Logs user in on the page for video V; the code handed over, or empty.
    static std::string LogIn(int port, const std::string& user, const std::string& password) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        const httplib::Result form = client.Get("/drm/drm.aspx?id=V");
        if (!form) {
            return {};
        }
        const std::string setCookie = form->get_header_value("Set-Cookie");
        const httplib::Headers cookie{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
        const httplib::Result login =
            client.Post("/drm/drm.aspx", cookie,
                        "id=V&form_token=" + HiddenField(form->body, "form_token") +
                            "&user=" + user + "&password=" + password,
                        "application/x-www-form-urlencoded");
        return login ? HandedOverCode(login->body) : std::string();
    }

    static void Stop(CChildProcess& child) {
        child.Signal(SIGTERM);
        const CRunResult stopped = child.Wait(std::chrono::seconds(10));
        EXPECT_EQ(stopped.m_exitCode, 0) << stopped.m_stderr;
    }

    // Adds many viewers straight into the file, so that a copy takes many
    // steps of the online backup (the hashes are stand-ins: nobody logs in
    // as them).
    void AddBulkViewers(int count) {
        const std::string sql =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(count) +
            ") INSERT INTO users (name, password_hash) SELECT 'bulk-' || i, "
            "hex(randomblob(120)) FROM n";
        ASSERT_TRUE(Query(m_database, sql, false).empty());
    }

    CTempFolder m_folder;
    const std::string m_program = PRAVOLY_LICENCE_SERVER_PATH;
    const std::string m_database = m_folder / "db/licences.db";
    const std::string m_url = "sqlite:" + m_database;
};

// The backup of a database a server writes to while grants stream in from
// another process: the copy is whole, a plain database, and holds every
// grant that was done before it began.
TEST_F(BackupCommandTest, ACopyTakenUnderWritesHoldsAllThatWasDoneBefore) {
    AddBulkViewers(20000);
    CChildProcess serve;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartServe(serve, port));

    std::atomic<bool> stop{false};
    std::atomic<int> granted{0};
    std::atomic<int> logins{0};
    std::thread grants([&] {
        for (int i = 0; !stop; ++i) {
            const CRunResult grant = Run({"grant", "alice", "G-" + std::to_string(i)});
            if (grant.m_exitCode != 0) {
                ADD_FAILURE() << grant.m_stderr;
                return;
            }
            granted = i + 1;
        }
    });
    // Money moves too: each top-up is a ledger entry and a balance.
    std::atomic<int> toppedUp{0};
    std::thread money([&] {
        while (!stop) {
            const CRunResult topUp = Run({"balance", "add", "alice", "0.01"});
            if (topUp.m_exitCode != 0) {
                ADD_FAILURE() << topUp.m_stderr;
                return;
            }
            ++toppedUp;
        }
    });
    // The server's own writer writes too: each login stores a code.
    std::thread page([&] {
        while (!stop) {
            if (!LogIn(port, "alice", "right-password").empty()) {
                ++logins;
            }
        }
    });
    while (granted < 5 && !HasFailure()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int doneBefore = granted;
    const std::string copy = m_folder.Folder("backups") + "/licences.db";
    const CRunResult backup = Run({"backup", copy});
    const int doneAfter = granted;
    // The stream goes on after the copy too.
    while (granted < doneAfter + 3 && !HasFailure()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    grants.join();
    money.join();
    page.join();
    Stop(serve);

    ASSERT_EQ(backup.m_exitCode, 0) << backup.m_stderr;
    EXPECT_GT(toppedUp.load(), 0);
    EXPECT_TRUE(Contains(backup.m_stdout, "pages of 4096 bytes")) << backup.m_stdout;
    EXPECT_TRUE(Contains(backup.m_stdout, "'" + copy + "'")) << backup.m_stdout;
    EXPECT_GT(logins.load(), 0);
    EXPECT_EQ(Query(copy, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Query(copy, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_EQ(Query(copy, "SELECT count(*) FROM users WHERE name LIKE 'bulk-%'"),
              std::vector<std::string>{"20000"});
    const std::vector<std::string> videos =
        Query(copy, "SELECT video_id FROM grants WHERE user_name = 'alice'");
    const std::set<std::string> held(videos.begin(), videos.end());
    EXPECT_TRUE(held.count("V"));
    for (int i = 0; i < doneBefore; ++i) {
        EXPECT_TRUE(held.count("G-" + std::to_string(i))) << i;
    }
    // The copy is one moment of the stream: the grants up to one, none
    // after it, and at most the one under way when the backup ended.
    EXPECT_LE(held.size(), static_cast<std::size_t>(doneAfter + 2));
    for (std::size_t i = 0; i + 1 < held.size(); ++i) {
        EXPECT_TRUE(held.count("G-" + std::to_string(i))) << i;
    }
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ListFolder(m_folder / "backups"), std::set<std::string>{"licences.db"});
    // The program reads the copy as a licence database of its own.
    const CRunResult list = Run({"list", "--db", "sqlite:" + copy}, false);
    EXPECT_EQ(list.m_exitCode, 0) << list.m_stderr;
    EXPECT_TRUE(Contains(list.m_stdout, "alice\tV\tnever\t3\n")) << list.m_stdout;
    // The copy's money adds up: every balance is the sum of its entries.
    const CRunResult checked = Run({"ledger", "check", "--db", "sqlite:" + copy}, false);
    EXPECT_EQ(checked.m_exitCode, 0) << checked.m_stdout << checked.m_stderr;
}

// restore while serve runs is refused; once the server stopped it is done,
// and the server started again serves the state of the backup.
TEST_F(BackupCommandTest, RestoreWaitsForTheServerToStopThenServesTheOldState) {
    const std::string copy = m_folder / "before.db";
    ASSERT_EQ(Run({"backup", copy}).m_exitCode, 0);
    ASSERT_EQ(Run({"revoke", "alice", "V"}).m_exitCode, 0);
    m_folder.Write("bob-password", "bob-password\n");
    const std::vector<std::string> addBob{"sh",
                                          "-c",
                                          "exec \"$@\" < \"$0\"",
                                          m_folder / "bob-password",
                                          m_program,
                                          "user",
                                          "add",
                                          "bob",
                                          "--db",
                                          m_url};
    ASSERT_EQ(RunProgram("sh", addBob, m_folder.Root(), m_folder.Folder("capture")).m_exitCode, 0);
    ASSERT_EQ(Run({"grant", "bob", "V"}).m_exitCode, 0);

    CChildProcess serve;
    int port = 0;
    ASSERT_NO_FATAL_FAILURE(StartServe(serve, port));
    EXPECT_TRUE(LogIn(port, "alice", "right-password").empty());
    EXPECT_FALSE(LogIn(port, "bob", "bob-password").empty());
    struct stat before {};
    ASSERT_EQ(::stat(m_database.c_str(), &before), 0);
    const CRunResult refused = Run({"restore", copy});
    EXPECT_EQ(refused.m_exitCode, 1);
    EXPECT_TRUE(
        Contains(refused.m_stderr, "a server is using the licence database '" + m_database + "'"))
        << refused.m_stderr;
    EXPECT_TRUE(Contains(refused.m_stderr, "stop it first")) << refused.m_stderr;
    // In the operator's language.
    const CRunResult chinese = RunUnderLocale(
        {"Chinese LANG", {"LANG=zh_CN.UTF-8"}, true}, m_program, {"restore", copy, "--db", m_url},
        m_folder.Root(), m_folder.Folder("capture"), std::chrono::seconds(30));
    EXPECT_EQ(chinese.m_exitCode, 1);
    EXPECT_TRUE(Contains(chinese.m_stderr, "有服务器正在使用证书数据库“" + m_database + "”"))
        << chinese.m_stderr;
    EXPECT_TRUE(Contains(chinese.m_stderr, "请先停止服务器；未做任何更改")) << chinese.m_stderr;
    struct stat after {};
    ASSERT_EQ(::stat(m_database.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The server was not disturbed.
    EXPECT_FALSE(LogIn(port, "bob", "bob-password").empty());
    Stop(serve);

    const std::set<std::string> filesBefore = ListFolder(m_folder / "db");
    const CRunResult restored = Run({"restore", copy});
    ASSERT_EQ(restored.m_exitCode, 0) << restored.m_stderr;
    EXPECT_TRUE(Contains(restored.m_stdout,
                         "schema version " + std::to_string(LICENCE_DATABASE_SCHEMA_VERSION)))
        << restored.m_stdout;
    // The database replaced is kept beside it, whole, with bob in it.
    std::set<std::string> added;
    for (const std::string& name : ListFolder(m_folder / "db")) {
        if (!filesBefore.count(name)) {
            added.insert(name);
        }
    }
    ASSERT_EQ(added.size(), 1u) << restored.m_stdout;
    const std::string kept = m_folder / ("db/" + *added.begin());
    EXPECT_TRUE(Contains(kept, "licences.db.before-restore-")) << kept;
    EXPECT_TRUE(Contains(restored.m_stdout, kept)) << restored.m_stdout;
    EXPECT_EQ(Query(kept, "SELECT name FROM users ORDER BY name"),
              (std::vector<std::string>{"alice", "bob"}));
    EXPECT_FALSE(PathExists(m_database + "-wal"));
    struct stat info {};
    ASSERT_EQ(::stat(m_database.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_NO_FATAL_FAILURE(StartServe(serve, port));
    EXPECT_FALSE(LogIn(port, "alice", "right-password").empty());
    EXPECT_TRUE(LogIn(port, "bob", "bob-password").empty());
    Stop(serve);
    EXPECT_EQ(Run({"list"}).m_stdout, "alice\tV\tnever\t3\n");
}

// A serve that starts while a restore holds the lock waits for it.
TEST_F(BackupCommandTest, ServeWaitsForARestoreUnderWay) {
    const int lock = ::open((m_database + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int port = FreeLoopbackPort();
    const std::vector<std::string> args{m_program,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        m_folder / "server.ini",
                                        "--db",
                                        m_url,
                                        "--listen",
                                        "127.0.0.1:" + std::to_string(port)};
    CChildProcess serve;
    ASSERT_TRUE(serve.Start(m_program, args, m_folder.Root(), m_folder.Folder("capture")));
    EXPECT_FALSE(PageAnswers(port, std::chrono::milliseconds(1500)));
    ::close(lock);
    EXPECT_TRUE(PageAnswers(port, std::chrono::seconds(10)));
    Stop(serve);
}

// Each backup restore refuses leaves the database byte for byte as it was,
// and no file beside it.
TEST_F(BackupCommandTest, RestoreRefusesWhatIsNoLicenceDatabaseOfThisProgram) {
    const std::string good = m_folder / "good.db";
    ASSERT_EQ(Run({"backup", good}).m_exitCode, 0);
    ASSERT_EQ(Run({"grant", "alice", "AFTER"}).m_exitCode, 0);

    m_folder.Write("text.db", "alice,V,never\n");
    ASSERT_TRUE(Query(m_folder / "other.db", "CREATE TABLE t (x)", false).empty());
    WriteFileBytes(m_folder / "newer.db", ReadFileBytes(good));
    ASSERT_TRUE(Query(m_folder / "newer.db",
                      "UPDATE schema_version SET version = " +
                          std::to_string(LICENCE_DATABASE_SCHEMA_VERSION + 1),
                      false)
                    .empty());
    WriteFileBytes(m_folder / "noversion.db", ReadFileBytes(good));
    ASSERT_TRUE(Query(m_folder / "noversion.db", "DELETE FROM schema_version", false).empty());
    // A page in the middle scribbled over: a file that is no whole database.
    std::vector<std::uint8_t> torn = ReadFileBytes(good);
    ASSERT_GT(torn.size(), 4u * 4096);
    for (std::size_t i = 2 * 4096 + 8; i < 3 * 4096; ++i) {
        torn[i] = static_cast<std::uint8_t>(i * 7);
    }
    WriteFileBytes(m_folder / "torn.db", torn);
    ASSERT_FALSE(m_folder.Folder("folder.db").empty());
    ASSERT_EQ(::link(m_database.c_str(), (m_folder / "link.db").c_str()), 0);

    const struct {
        const char* m_file;
        const char* m_message;
    } cases[] = {
        {"missing.db", "cannot read the backup"},
        {"text.db", "cannot be read as a SQLite database"},
        {"other.db", "not a licence database (it has no schema_version table"},
        {"newer.db", "newer than this program's"},
        {"noversion.db", "holds no valid schema version"},
        {"torn.db", "the integrity check found"},
        {"folder.db", "is not a regular file"},
        {"db/licences.db", "itself or one of its own files"},
        {"link.db", "itself or one of its own files"},
    };
    // The database as a server left it: no log, nothing but its lock.
    const std::vector<std::uint8_t> database = ReadFileBytes(m_database);
    ASSERT_FALSE(database.empty());
    const std::set<std::string> files = ListFolder(m_folder / "db");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_file);
        const CRunResult result = Run({"restore", m_folder / c.m_file});
        EXPECT_EQ(result.m_exitCode, 1) << result.m_stderr;
        EXPECT_TRUE(Contains(result.m_stderr, c.m_message)) << result.m_stderr;
        EXPECT_TRUE(Contains(result.m_stderr, "nothing was changed")) << result.m_stderr;
        EXPECT_TRUE(ReadFileBytes(m_database) == database);
        std::set<std::string> now = ListFolder(m_folder / "db");
        now.erase("licences.db.lock");
        std::set<std::string> then = files;
        then.erase("licences.db.lock");
        EXPECT_EQ(now, then);
    }
    EXPECT_TRUE(Contains(Run({"list"}).m_stdout, "alice\tAFTER\tnever\t3\n"));
}

// backup refuses the database's own files and leaves an existing backup
// whole when it cannot write a new one: a folder it may not write to, a
// file size limit reached half-way (as a full disk would).
TEST_F(BackupCommandTest, BackupRefusesItsOwnDatabaseAndLeavesAnOldBackupWhole) {
    AddBulkViewers(8000);
    const std::vector<std::uint8_t> database = ReadFileBytes(m_database);
    ASSERT_EQ(::link(m_database.c_str(), (m_folder / "link.db").c_str()), 0);
    for (const std::string& own :
         {m_database, m_database + "-wal", m_database + "-shm", m_database + ".lock",
          m_folder / "db/../db/licences.db", m_folder / "link.db"}) {
        const CRunResult refused = Run({"backup", own});
        EXPECT_EQ(refused.m_exitCode, 1) << own;
        EXPECT_TRUE(Contains(refused.m_stderr, "one of its own files")) << refused.m_stderr;
    }
    EXPECT_TRUE(ReadFileBytes(m_database) == database);
    EXPECT_FALSE(PathExists(m_database + "-wal"));

    const CRunResult postgres =
        Run({"backup", m_folder / "pg.dump", "--db", "postgresql://u:hunter2@db/pravoly"}, false);
    EXPECT_EQ(postgres.m_exitCode, 2);
    EXPECT_TRUE(Contains(postgres.m_stderr, "pg_dump -Fc -f '" + m_folder / "pg.dump" +
                                                "' -d 'postgresql://u:***@db/pravoly'"))
        << postgres.m_stderr;
    const CRunResult pgRestore =
        Run({"restore", m_folder / "pg.dump", "--db", "postgresql://u:hunter2@db/pravoly"}, false);
    EXPECT_EQ(pgRestore.m_exitCode, 2);
    EXPECT_TRUE(Contains(pgRestore.m_stderr, "pg_restore --clean")) << pgRestore.m_stderr;
    EXPECT_FALSE(Contains(postgres.m_stderr + pgRestore.m_stderr, "hunter2"));

    // A folder the command may not write to: the super-user, whom no
    // permission stops, runs it as nobody, on files given to nobody.
    const bool asNobody = ::geteuid() == 0;
    const std::string closed = m_folder.Folder("closed");
    m_folder.Write("closed/old.db", "the old backup");
    if (asNobody) {
        ASSERT_EQ(::chmod(m_folder.Root().c_str(), 0755), 0);
        for (const std::string& path :
             {m_folder / "db", m_database, m_folder / "capture", m_folder.Root()}) {
            ASSERT_EQ(::chown(path.c_str(), CChildOptions::kNobody, CChildOptions::kNobody), 0);
        }
        ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    } else {
        ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    }
    CChildOptions options;
    options.m_runAsNobody = asNobody;
    // nobody may not reach the build folder (a clone in a folder of its
    // owner's own): a copy of the program in the test's folder.
    std::string program = m_program;
    if (asNobody) {
        program = m_folder.Folder("bin") + "/pravoly-license-server";
        std::error_code copied;
        std::filesystem::copy_file(m_program, program, copied);
        ASSERT_FALSE(copied) << copied.message();
        ASSERT_EQ(::chmod(m_folder.Folder("bin").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    }
    CChildProcess child;
    const std::vector<std::string> args{program, "backup", closed + "/old.db", "--db", m_url};
    ASSERT_TRUE(child.Start(program, args, m_folder.Root(), m_folder.Folder("capture"), options));
    const CRunResult unwritable = child.Wait(std::chrono::seconds(30));
    ::chmod(closed.c_str(), 0755);
    EXPECT_EQ(unwritable.m_exitCode, 1) << unwritable.m_stderr;
    EXPECT_TRUE(Contains(unwritable.m_stderr, "cannot write a file in the folder '" + closed + "'"))
        << unwritable.m_stderr;
    EXPECT_TRUE(Contains(unwritable.m_stderr, "nothing was backed up")) << unwritable.m_stderr;
    EXPECT_EQ(ListFolder(closed), std::set<std::string>{"old.db"});
    EXPECT_EQ(m_folder.Read("closed/old.db"), "the old backup");

    // The file size limit stops the copy's writes part of the way (the
    // database is over a megabyte); SIGXFSZ is ignored, so the writes fail
    // as on a full disk.
    ASSERT_GT(database.size(), 1u << 20);
    m_folder.Write("open/old.db", "the old backup");
    const std::vector<std::string> limited{"sh",
                                           "-c",
                                           "trap '' XFSZ; ulimit -f 1024; exec \"$@\"",
                                           "sh",
                                           m_program,
                                           "backup",
                                           m_folder / "open/old.db",
                                           "--db",
                                           m_url};
    const CRunResult full = RunProgram("sh", limited, m_folder.Root(), m_folder.Folder("capture"),
                                       std::chrono::seconds(30));
    EXPECT_EQ(full.m_exitCode, 1) << full.m_stderr;
    EXPECT_TRUE(Contains(full.m_stderr, "nothing was backed up")) << full.m_stderr;
    EXPECT_EQ(ListFolder(m_folder / "open"), std::set<std::string>{"old.db"});
    EXPECT_EQ(m_folder.Read("open/old.db"), "the old backup");
    EXPECT_TRUE(ReadFileBytes(m_database) == database);
}

}  // namespace

// A backup stopped half-way by a signal leaves the old backup as it was;
// SIGINT and SIGTERM leave no temporary file either (SIGKILL may leave the
// hidden one, never a file at the backup's name).
TEST_F(BackupCommandTest, AnInterruptedBackupLeavesTheOldOneWhole) {
    AddBulkViewers(100000);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signalNumber);
        const std::string folder = m_folder.Folder("out-" + std::to_string(signalNumber));
        m_folder.Write("out-" + std::to_string(signalNumber) + "/old.db", "the old backup");
        const std::vector<std::string> args{m_program, "backup", folder + "/old.db", "--db", m_url};
        CChildProcess child;
        ASSERT_TRUE(child.Start(m_program, args, m_folder.Root(), m_folder.Folder("capture")));
        // The signal comes once the copy has begun.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ListFolder(folder).size() < 2 && !child.HasEnded() &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        child.Signal(signalNumber);
        const CRunResult result = child.Wait(std::chrono::seconds(10));
        EXPECT_EQ(result.m_termSignal, signalNumber) << result.m_stdout << result.m_stderr;
        EXPECT_EQ(ReadFileText(folder + "/old.db"), "the old backup");
        const std::set<std::string> left = ListFolder(folder);
        if (signalNumber == SIGKILL) {
            for (const std::string& name : left) {
                EXPECT_TRUE(name == "old.db" || name.rfind(".old.db.", 0) == 0) << name;
            }
        } else {
            EXPECT_EQ(left, std::set<std::string>{"old.db"});
        }
    }
}

// A backup copied by hand from a stopped server's file (in WAL mode) is
// restored, with its folder left as found; a database named by a link is
// replaced where the link points, the link kept.
TEST_F(BackupCommandTest, RestoreTakesAPlainCopyAndTheFileALinkNames) {
    ASSERT_EQ(Run({"grant", "alice", "RAW"}).m_exitCode, 0);
    ASSERT_EQ(ReadFileBytes(m_database).at(18), 2);  // the header's WAL mark
    WriteFileBytes(m_folder.Folder("raw") + "/licences.db", ReadFileBytes(m_database));
    ASSERT_EQ(Run({"revoke", "alice", "RAW"}).m_exitCode, 0);
    ASSERT_EQ(::symlink(m_database.c_str(), (m_folder / "link.db").c_str()), 0);

    const CRunResult restored = Run(
        {"restore", m_folder / "raw/licences.db", "--db", "sqlite:" + m_folder / "link.db"}, false);
    ASSERT_EQ(restored.m_exitCode, 0) << restored.m_stderr;
    EXPECT_EQ(ListFolder(m_folder / "raw"), std::set<std::string>{"licences.db"});
    struct stat link {};
    ASSERT_EQ(::lstat((m_folder / "link.db").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(Run({"list"}).m_stdout, "alice\tRAW\tnever\t3\nalice\tV\tnever\t3\n");
}

// The super-user restores the database of a service that runs as another
// user: the restored file and the lock file are that user's, so that the
// service starts on them.
TEST_F(BackupCommandTest, ARestoreByTheSuperUserLeavesTheFilesToTheDatabasesOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only the super-user gives files away";
    }
    const std::string copy = m_folder / "copy.db";
    ASSERT_EQ(Run({"backup", copy}).m_exitCode, 0);
    for (const std::string& path : {m_folder / "db", m_database}) {
        ASSERT_EQ(::chown(path.c_str(), CChildOptions::kNobody, CChildOptions::kNobody), 0);
    }
    ASSERT_FALSE(PathExists(m_database + ".lock"));
    const CRunResult restored = Run({"restore", copy});
    ASSERT_EQ(restored.m_exitCode, 0) << restored.m_stderr;
    for (const std::string& path : {m_database, m_database + ".lock"}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_uid, CChildOptions::kNobody) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
}
