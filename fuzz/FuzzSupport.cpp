/*
 * Gives the fuzz targets one set of fixed secrets and one scratch folder per process, each built
 * on first use and shared by every later input. MakeSecrets takes the seed through key derivation
 * to a signed header, and MakeScratchDir picks the place for files. Setup and file writing that go
 * wrong end in FuzzFail, which prints a message and aborts; FuzzReadFile and FuzzExists answer
 * false instead, since a missing file can be a correct outcome. The scratch folder outlives single
 * inputs, so a target empties it itself before each run.
 */
#include "fuzz/FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/text/MessageText.h"
#include "rights/HeaderBuilder.h"

namespace {

// Made up for fuzzing only.
constexpr char kFuzzSeed[] = "FuzzSeed0123456789abcdefghijABCDEFGHIJ42";
constexpr char16_t kFuzzLicenceUrl[] =
    u"http://license.example.com/drm/drm.aspx?id=FUZZ_1&dlgx=502&dlgy=370";

void CheckStatus(HRESULT status, const char* what) {
    if (FAILED(status)) {
        FuzzFail(std::string(what) + ": " + TakeRightsDetail(status));
    }
}

// Order matters here: the content key is derived from the parsed seed and the content ID, and the
// builder needs that key and all header parts before it signs. The text is fetched last, when the
// signature exists.
std::unique_ptr<CFuzzSecrets> MakeSecrets() {
    auto secrets = std::make_unique<CFuzzSecrets>();
    CheckStatus(CKeySeed::Parse(std::string_view(kFuzzSeed), secrets->m_seed), "key seed");
    std::array<std::uint8_t, kEd25519KeySize> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // The cast keeps the low eight bits, so the bytes run 0x11, 0x22 up to 0xFF at index 14,
        // and then 0x110 becomes 0x10 at index 15.
        secret[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
    }
    CheckStatus(CSigningKey::FromEd25519(secret, secrets->m_signingKey), "signing key");
    std::array<std::uint8_t, kScalarSize> scalar{};
    // The scalar reuses the first bytes of the Ed25519 secret, so kScalarSize must not exceed
    // kEd25519KeySize, or the copy would read past the array.
    std::copy_n(secret.begin(), scalar.size(), scalar.begin());
    CheckStatus(CSigningKey::FromScalar(scalar, secrets->m_legacySigningKey), "legacy signing key");
    CheckStatus(CContentKey::Derive(secrets->m_seed, std::u16string_view(kFuzzContentId),
                                    secrets->m_contentKey),
                "content key");
    CHeaderBuilder builder;
    CheckStatus(builder.SetContentId(kFuzzContentId), "content ID");
    CheckStatus(builder.SetKeyId(kFuzzContentId), "key ID");
    CheckStatus(builder.SetLicenceUrl(kFuzzLicenceUrl), "licence URL");
    CheckStatus(builder.SetAttribute(u"Copyright", u"Kestrune软件"), "attribute");
    CheckStatus(builder.TakeContentKey(secrets->m_contentKey), "taking the key");
    CheckStatus(builder.Sign(secrets->m_signingKey), "signing");
    CheckStatus(builder.GetHeaderText(secrets->m_headerText), "header text");
    return secrets;
}

std::string MakeScratchDir() {
    std::string base = "/dev/shm";
    // Making an entry in a folder takes both write and search permission on it.
    if (::access(base.c_str(), W_OK | X_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; otherwise the folder would be made at the file system's
        // root.
        base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    }
    std::string pattern = base + "/pravoly-fuzz-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        FuzzFail("no scratch folder could be made in " + base);
    }
    return pattern;
}

// Removes the scratch folder when the process ends normally. libFuzzer ends
// a bounded run through exit(), so this runs then too.
struct CScratchRemover {
    std::string m_path;
    ~CScratchRemover() {
        if (!m_path.empty()) {
            // The overload with an error code reports trouble without throwing, as an exception
            // leaving a destructor would end the process. After FuzzFail's abort no destructor
            // runs, so the folder stays behind with its files.
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
};

}  // namespace

const CFuzzSecrets& FuzzSecrets() {
    static const std::unique_ptr<CFuzzSecrets> s_secrets = MakeSecrets();
    return *s_secrets;
}

const std::string& FuzzScratchDir() {
    static CScratchRemover s_remover{MakeScratchDir()};
    return s_remover.m_path;
}

void FuzzWriteFile(const std::string& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FuzzCheck(fd >= 0, "cannot create " + path);
    const char* bytes = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped. With size
    // 0 it is skipped and an empty file remains.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        FuzzCheck(n > 0, "cannot write " + path);
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

bool FuzzReadFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            // content may hold the part read before the error.
            return false;
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool FuzzExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> FuzzListFolder(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    FuzzCheck(dir != nullptr, "cannot list " + folder);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.insert(name);
        }
    }
    ::closedir(dir);
    return names;
}

void FuzzEmptyFolder(const std::string& folder) {
    // The names are collected before the first unlink, so the folder does not change while it is
    // being read.
    for (const std::string& name : FuzzListFolder(folder)) {
        ::unlink((folder + "/" + name).c_str());
    }
}

void FuzzFail(const std::string& what) {
    std::fprintf(stderr, "\n*** fuzz target: broken promise: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string FuzzPrintable(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed, and a byte such as 0xE4 would then compare as negative.
        const auto b = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so a reported \x41 can stand only for one escaped
        // byte and not for four literal characters.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            text += c;
        } else {
            text += "\\x";
            AppendHexByte(text, b, EHexCase::Upper);
        }
    }
    return text;
}
