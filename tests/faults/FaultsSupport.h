#pragma once
// What the fault tests share: a temporary tree removed after each test,
// real ASF files made by ffmpeg, fresh secrets in a conf.ini, pravoly-cli
// run as a child process (optionally as an unprivileged user, so that file
// permissions bind even when the tests run as root), and the checks that
// matter after a fault: a protected copy is complete (it decrypts to exactly
// the source's bytes) and no output of a run shows a secret.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KeySeed.h"
#include "SigningKey.h"

namespace faults_test {

// Whether ffmpeg can be run.
bool HaveFfmpeg();

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Writes a file whole, replacing it.
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The relative paths of the regular files below folder (not following links).
std::set<std::string> FilesBelow(const std::string& folder);

// A private temporary folder, removed with everything in it at the end.
class CTempTree {
public:
    CTempTree();
    ~CTempTree();
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;

    const std::string& Root() const { return m_root; }
    // relative below the root (folders on the way are made).
    std::string Path(const std::string& relative) const;
    std::string Folder(const std::string& relative) const;

private:
    std::string m_root;
};

// Makes path with ffmpeg from args (inputs and output options); false when
// ffmpeg failed.
bool MakeMedia(const std::string& path, const std::string& args);

// Fresh secrets, and a conf.ini that holds them.
struct CSecrets {
    std::string m_seedText;
    std::string m_signingKeyText;
    CKeySeed m_seed;
    CSigningKey m_signingKey;
};
std::unique_ptr<CSecrets> MakeSecrets();
void WriteConfig(const std::string& path, const CSecrets& secrets);

// What a finished child left.
struct CRunResult {
    int m_exitCode = -1;   // the exit status, or -1 when a signal ended it
    int m_termSignal = 0;  // the signal that ended it, or 0
    std::string m_stdout;
    std::string m_stderr;
};

// pravoly-cli as a child process, its outputs captured in files.
class CCliProcess {
public:
    // The user and group id of the unprivileged account "nobody".
    static constexpr uid_t kNobody = 65534;

    CCliProcess() = default;
    ~CCliProcess();
    CCliProcess(const CCliProcess&) = delete;
    CCliProcess& operator=(const CCliProcess&) = delete;

    // Starts pravoly-cli with args in folder cwd, LC_ALL=C.UTF-8, standard
    // input /dev/null; with runAsNobody, as the user and group kNobody
    // (which needs the super-user).
    bool Start(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& captureDir, bool runAsNobody = false);
    void Signal(int signalNumber) const;
    bool HasEnded();
    CRunResult Wait();
    // What the child has written to standard output so far.
    std::string StdoutSoFar() const;
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_stdoutPath;
    std::string m_stderrPath;
};

// Runs pravoly-cli with args and waits for it.
CRunResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& captureDir, bool runAsNobody = false);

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
// output name: ".<name>.XXXXXX.part". A SIGKILL leaves one behind.
bool IsTemporaryName(const std::string& name);

}  // namespace faults_test
