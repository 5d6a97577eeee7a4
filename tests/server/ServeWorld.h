#pragma once
// What the tests that run the real `pravoly-license-server serve` set up
// first: a settings file with a stand-in key seed and publisher key, and a
// viewer with a grant, made by the real administration commands.

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

// The [CONFIG] section of a server's settings with a stand-in seed and key
// (no licence signing key); a test appends its own [SERVER] lines.
inline constexpr char STAND_IN_SERVER_SETTINGS[] =
    "[CONFIG]\r\nKeySeed=Zq0123456789abcdefghijABCDEFGHIJ01234567\r\n"
    "PublicKey=MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=\r\n";

// Adds the viewer alice, password right-password (read from standard input,
// as an operator types it), and her grant of video V to the database db,
// with program's `user add` and `grant`; false when either fails.
inline bool AddViewerAlice(CTempFolder& folder, const std::string& program, const std::string& db) {
    folder.Write("password", "right-password\n");
    const std::vector<std::string> add{
        "sh",   "-c", "exec \"$@\" < \"$0\"", folder / "password", program, "user", "add", "alice",
        "--db", db};
    const std::vector<std::string> grant{program, "grant", "alice", "V", "--db", db};
    return RunProgram("sh", add, folder.Root(), folder.Folder("capture")).m_exitCode == 0 &&
           RunProgram(program, grant, folder.Root(), folder.Folder("capture")).m_exitCode == 0;
}
