#pragma once
// What the fault tests share, beside the test support libraries' folders,
// media, child processes and secrets: a conf.ini holding the secrets,
// pravoly-cli run as a child process (optionally as an unprivileged user, so that file
// permissions bind even when the tests run as root), and the checks that
// matter after a fault: a protected copy is complete (it decrypts to exactly
// the source's bytes) and no output of a run shows a secret.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "rights/KeySeed.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/RealRights.h"
#include "tests/support/SecretCheck.h"
#include "tests/support/TestFiles.h"

namespace faults_test {

// Writes a conf.ini at path that holds the secrets.
void WriteConfig(const std::string& path, const CSecrets& secrets);

// pravoly-cli as a child process, its outputs captured in files.
class CCliProcess : public CChildProcess {
public:
    // The user and group id of the unprivileged account "nobody".
    static constexpr uid_t kNobody = CChildOptions::kNobody;

    // Starts pravoly-cli with args in folder cwd (see CChildProcess::Start);
    // with runAsNobody, as the user and group kNobody (which needs the
    // super-user), from a copy that user may run.
    // environment holds "NAME=VALUE" entries for the child's environment.
    [[nodiscard]] bool Start(const std::vector<std::string>& args, const std::string& cwd,
                             const std::string& captureDir, bool runAsNobody = false,
                             const std::vector<std::string>& environment = {});
};

// Runs pravoly-cli with args and waits for it.
CRunResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& captureDir, bool runAsNobody = false,
                  const std::vector<std::string>& environment = {});

// The environment entries that make pravoly-cli run as on a file system
// without unnamed temporary files (O_TMPFILE), so that its writers fall back
// to named ones: a small library preloaded into it.
std::vector<std::string> WithoutUnnamedFiles();

// Whether protectedPath is a complete protected copy of a file whose bytes
// were original: it decrypts with seed to exactly those bytes. The
// restored file goes to scratch, which is emptied again.
::testing::AssertionResult IsCompleteCopy(const std::string& protectedPath,
                                          const std::string& original, const CKeySeed& seed,
                                          const std::string& scratch);

// Fails when text shows any part (12 characters in a row) of the seed or
// the signing key.
::testing::AssertionResult ShowsNoSecret(const std::string& text, const CSecrets& secrets);

// Whether name is the temporary file that a protection writes beside its
// output name where the file system has no unnamed files:
// ".<name>.XXXXXX.part". A SIGKILL may leave one behind, which the next run
// removes.
bool IsTemporaryName(const std::string& name);

}  // namespace faults_test
