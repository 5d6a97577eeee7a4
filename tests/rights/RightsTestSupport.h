#pragma once
// Helpers for the rights tests: hex text, a temporary folder, and running
// the openssl command-line tool as an independent reference (folders, files
// and child processes come from the test support library).

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace rights_test {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

inline std::string Hex(std::string_view text) {
    return Hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()));
}

// Bytes from hex text; colons, spaces and line ends are ignored.
inline std::vector<std::uint8_t> FromHex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

// A folder of its own for one test, removed with everything in it, where
// files are written whole.
class CTempDir : public CTempFolder {
public:
    CTempDir() : CTempFolder("pravoly-rights-") {}
    // Writes name in the folder with these bytes; its path.
    std::string File(const std::string& name, std::span<const std::uint8_t> bytes) const {
        std::string path = Path(name);
        WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return path;
    }
    std::string Path(const std::string& name) const { return *this / name; }
};

// The openssl tool's path, or empty when the build found none.
inline std::string OpensslCli() {
#ifdef PRAVOLY_OPENSSL_CLI
    return PRAVOLY_OPENSSL_CLI;
#else
    return {};
#endif
}

// Runs "openssl <arguments>" (arguments must need no quoting) and gives its
// standard output; false when it does not exit with 0.
inline bool RunOpenssl(const std::string& arguments, std::string& output) {
    std::vector<std::string> args{"openssl"};
    std::istringstream words(arguments);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    const CRunResult run = RunProgram(OpensslCli(), args, ".", ProcessTempFolder());
    output = run.m_stdout;
    return run.m_exitCode == 0;
}

#define SKIP_WITHOUT_OPENSSL_CLI()                                     \
    do {                                                               \
        if (rights_test::OpensslCli().empty()) {                       \
            GTEST_SKIP() << "the openssl command-line tool is absent"; \
        }                                                              \
    } while (false)

}  // namespace rights_test
