#pragma once
// A real PostgreSQL server of the test's own: initdb and pg_ctl (Debian's
// postgresql package, /usr/lib/postgresql/<version>/bin) in a temporary
// folder, listening only on a Unix socket in that folder, so that servers of
// tests running side by side never meet. PostgreSQL refuses to run as root:
// when the tests do, the folder is given to the unprivileged user nobody,
// who runs the server. Stopped, and its folder removed, with the object.

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Status.h"
#include "tests/support/TestFiles.h"

class CPostgresServer {
public:
    CPostgresServer();
    ~CPostgresServer();
    CPostgresServer(const CPostgresServer&) = delete;
    CPostgresServer& operator=(const CPostgresServer&) = delete;

    // The folder with initdb and pg_ctl, the highest version installed;
    // empty when PostgreSQL is not installed.
    [[nodiscard]] static std::string BinaryFolder();

    // Makes the cluster on first use and starts the server; a failure
    // carries the server's log when it does not come up.
    CStatus Start();
    // Stops the server at once (fast shutdown: connections are cut).
    CStatus Stop();
    // Creates a database owned by the test user.
    CStatus CreateDatabase(const std::string& name);

    // The libpq URL of a database on this server.
    [[nodiscard]] std::string Url(const std::string& database) const;

private:
    // Runs one of the server's programs as the server's user; a failure
    // carries its output.
    CStatus RunTool(const std::string& tool, const std::vector<std::string>& args);

    std::string m_bin;
    std::unique_ptr<CTempFolder> m_folder;
    bool m_made = false;
    bool m_running = false;
};

// One server for the whole test program, started on first use and stopped
// when the program ends; nullptr, with why in started, when it cannot
// start. Tests that stop a server make their own.
[[nodiscard]] CPostgresServer* SharedPostgresServer(CStatus& started);

// The message with which a test skips when PostgreSQL is not installed.
inline constexpr char POSTGRES_MISSING[] =
    "PostgreSQL's initdb and pg_ctl are not installed (Debian package postgresql, which "
    "scripts/setup.sh installs)";
