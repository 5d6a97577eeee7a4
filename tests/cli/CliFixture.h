#pragma once
// The fixture of the pravoly-cli tests: a private temporary folder holding a
// small real ASF file made by ffmpeg and a conf.ini with new secrets from
// the program's own keygen; every run of the program goes through Cli(),
// which records it, so that after each test no secret of any settings file
// the test wrote is found in anything the program printed (keygen aside).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/TestFiles.h"

// What keygen printed.
struct CCliSecrets {
    std::string m_seed;
    std::string m_signingKey;
    std::string m_publicKey;
};

// Reads keygen's output; false when it is not exactly the three lines.
bool ParseKeygenOutput(const std::string& text, CCliSecrets& secrets);

class CCliTest : public ::testing::Test {
protected:
    // The licence page the settings files name.
    static constexpr char kLicencePage[] = "http://license.test/drm/drm.aspx";

    void SetUp() override;
    void TearDown() override;

    // Runs pravoly-cli with args in the work folder and records the run;
    // environment holds "NAME=VALUE" entries in place of the test's own.
    CRunResult Cli(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {});
    // Starts pravoly-cli with args in the work folder (for signals);
    // environment as for Cli.
    bool StartCli(CChildProcess& child, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {});
    // Records a run started with StartCli for the secret check.
    void Record(const CRunResult& result);

    // New secrets from keygen.
    CCliSecrets Keygen();
    // Writes a settings file in the work folder and remembers its secrets.
    // Empty texts leave the key out; width or height below 0 leaves it out.
    std::string WriteConfig(const std::string& name, const CCliSecrets& secrets, int width = 0,
                            int height = 0, const std::string& page = kLicencePage);
    // Makes name in the work folder with ffmpeg from args (inputs and output
    // options); the default is a one-second video with audio.
    std::string MakeMedia(const std::string& name, const std::string& args = "");

    // name in the work folder.
    std::string Path(const std::string& name) const { return m_work + "/" + name; }
    // The entries of the work folder with their sizes and content hashes, to show that a
    // failed run left nothing behind and changed nothing.
    std::map<std::string, std::string> Snapshot() const;
    // What differs now from a snapshot, one line per entry ("added ...",
    // "removed ...", "changed ..."); empty when nothing does.
    std::string ChangesSince(const std::map<std::string, std::string>& before) const;

    std::unique_ptr<CTempFolder> m_folder;  // removed after the test
    std::string m_root;                     // its path
    std::string m_work;                     // the program runs here
    std::string m_capture;                  // where the runs' outputs are captured
    CCliSecrets m_secrets;                  // those in conf.ini
    std::string m_config;                   // conf.ini's path
    std::string m_input;                    // in.wmv's path

private:
    bool m_skipSecretCheck = false;
    std::vector<CRunResult> m_runs;
    std::set<std::string> m_knownSecrets;
};

// A test that starts with the protected copy of in.wmv made by the CLI, as
// a publisher makes it: content ID kId, written as in_p.wmv.
class CCliProtectedCopyTest : public CCliTest {
protected:
    static constexpr char kId[] = "V12345";

    void SetUp() override;

    std::string m_protected;  // in_p.wmv's path
};
