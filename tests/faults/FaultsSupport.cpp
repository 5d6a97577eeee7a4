/*
 * Gives the fault tests their config file, their runs of the program as a child process, and their
 * checks of what a run left behind. CliPathFor picks which program file to run, Start puts it at
 * the head of the argument list, and RunCli joins Start and Wait into one call. The copy for the
 * unprivileged user is made at the first run that needs it and shared by later ones. The checks
 * return gtest results, so a failed assertion prints the reason.
 */
#include "tests/faults/FaultsSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "platform/com/HResult.h"
#include "rights/ProtectedFile.h"

namespace fs = std::filesystem;

namespace faults_test {

void WriteConfig(const std::string& path, const CSecrets& secrets) {
    WriteFileText(path, "[CONFIG]\r\nLicenseUrl=http://license.test/drm/drm.aspx\r\nKeySeed=" +
                            secrets.m_seedText + "\r\nSigningKey=" + secrets.m_signingKeyText +
                            "\r\n");
}

namespace {

// A copy of pravoly-cli that the unprivileged user can run: the build tree
// may lie below a folder only its owner may enter (a clone in a mktemp
// folder, say). Made once, removed when the test program ends.
class CNobodyCli {
public:
    CNobodyCli() {
        char folder[] = "/tmp/pravoly-faults-cli-XXXXXX";
        // mkdtemp creates the folder with mode 0700, so without the chmod the other user could not
        // enter it. Returning here leaves m_path empty, which CliPathFor takes to mean there is no
        // copy.
        if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) {
            return;
        }
        m_folder = folder;
        // Laid out as the build tree is, so the copy finds the message
        // catalogue in ../share/locale as the program does.
        namespace fs = std::filesystem;
        const fs::path program = PRAVOLY_CLI_PATH;
        const fs::path catalogue = "share/locale/zh_CN/LC_MESSAGES/pravoly.mo";
        const std::string path = m_folder + "/bin/pravoly-cli";
        // Each call below resets this, so the final test sees the outcome of copy_file alone. That
        // is enough for bin, since the copy fails when that folder is missing.
        std::error_code error;
        fs::create_directories(m_folder + "/bin", error);
        fs::create_directories((fs::path(m_folder) / catalogue).parent_path(), error);
        fs::copy_file(program, path, error);
        std::error_code ignored;  // without it the messages stay English
        // Two steps up from the program is the root of the build tree: from x/bin/pravoly-cli this
        // gives x.
        fs::copy_file(program.parent_path().parent_path() / catalogue,
                      fs::path(m_folder) / catalogue, ignored);
        // New folders get their mode through the umask, which may shut other users out, and
        // fs::permissions changes one entry at a time, so every level is named.
        for (const fs::path& made : {fs::path("bin"), fs::path("share"), fs::path("share/locale"),
                                     fs::path("share/locale/zh_CN"), catalogue.parent_path()}) {
            fs::permissions(fs::path(m_folder) / made, fs::perms(0755), ignored);
        }
        fs::permissions(fs::path(m_folder) / catalogue, fs::perms(0644), ignored);
        if (!error && ::chmod(path.c_str(), 0755) == 0) {
            m_path = path;
        }
    }
    ~CNobodyCli() {
        if (!m_folder.empty()) {
            // The error_code overload reports a failed removal here instead of throwing out of a
            // destructor.
            std::error_code error;
            std::filesystem::remove_all(m_folder, error);
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

const std::string& CliPathFor(bool runAsNobody) {
    static const std::string s_cli = PRAVOLY_CLI_PATH;
    if (!runAsNobody) {
        return s_cli;
    }
    // Constructed on the first call that gets this far, so runs as the tests' own user make no
    // copy.
    static const CNobodyCli s_nobodyCli;
    return s_nobodyCli.Path().empty() ? s_cli : s_nobodyCli.Path();
}

}  // namespace

bool CCliProcess::Start(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& captureDir, bool runAsNobody,
                        const std::vector<std::string>& environment) {
    std::vector<std::string> argv{CliPathFor(runAsNobody)};
    argv.insert(argv.end(), args.begin(), args.end());
    CChildOptions options;
    options.m_runAsNobody = runAsNobody;
    options.m_environment = environment;
    return CChildProcess::Start(argv[0], argv, cwd, captureDir, options);
}

CRunResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& captureDir, bool runAsNobody,
                  const std::vector<std::string>& environment) {
    CCliProcess child;
    if (!child.Start(args, cwd, captureDir, runAsNobody, environment)) {
        return {};
    }
    return child.Wait();
}

::testing::AssertionResult IsCompleteCopy(const std::string& protectedPath,
                                          const std::string& original, const CKeySeed& seed,
                                          const std::string& scratch) {
    const std::string restored = scratch + "/restored.wmv";
    const HRESULT hr = DecryptProtectedFile(protectedPath, restored, seed);
    // Read before the unlink, and unlinked before any return, so scratch is emptied on failure
    // too.
    const std::string bytes = ReadFileText(restored);
    ::unlink(restored.c_str());
    if (hr != S_OK) {
        return ::testing::AssertionFailure()
               << protectedPath << " does not decrypt: 0x" << std::hex << hr;
    }
    if (bytes != original) {
        return ::testing::AssertionFailure()
               << protectedPath << " decrypts to " << bytes.size() << " bytes unlike the "
               << original.size() << " of its source";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsNoSecret(const std::string& text, const CSecrets& secrets) {
    for (const std::string* secret : {&secrets.m_seedText, &secrets.m_signingKeyText}) {
        if (ShowsSecret(text, *secret)) {
            return ::testing::AssertionFailure() << "a secret is shown in:\n" << text;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> WithoutUnnamedFiles() {
    // The library is built without the sanitizers, so the sanitizers'
    // runtime may come after it.
    const char* const asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept in front: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    return {"LD_PRELOAD=" PRAVOLY_NO_TMPFILE_PATH,
            std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0"};
}

bool IsTemporaryName(const std::string& name) {
    // regex_match needs the whole name to fit: .in.wmv.aB3xY9.part does, while in.wmv.aB3xY9.part
    // and .in.wmv.aB3.part do not.
    static const std::regex kPattern(R"(\..+\.[A-Za-z0-9]{6}\.part)");
    return std::regex_match(name, kPattern);
}

}  // namespace faults_test
