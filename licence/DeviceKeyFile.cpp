#include "licence/DeviceKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/Fd.h"
#include "platform/fs/FileIo.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/Base64.h"
#include "platform/text/Translate.h"

namespace {

// 65 bytes in all. A 32-byte key is 256 bits, which takes 43 Base64url characters of 6 bits
// without padding. The 20 must stay equal to the length of kDeviceKeyFileTag, or files written
// here would be refused when read.
constexpr std::size_t kKeyFileSize = 20 + 1 + 43 + 1;  // tag, '\n', key, '\n'

std::string ModeText(mode_t mode) {
    char text[8];
    // The mask drops the file type bits, so 0100640 becomes "0640"; four digits and the terminator
    // fit the buffer.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Reads the key file that fd holds (checked: a regular file of its owner).
CStatus ReadKeyFile(int fd, const std::string& path, CDeviceKey& key) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return Fail(TrFormat("The device key file {1} cannot be read: {2}.",
                             {path, SystemErrorText(errno)}));
    }
    if (!S_ISREG(status.st_mode)) {
        return Fail(
            TrFormat("The device key file {1} is not a regular file. Move it away and open the "
                     "file again; a new device key is then made.",
                     {path}));
    }
    if ((status.st_mode & 077) != 0) {
        return Fail(
            TrFormat("The device key file {1} is open to other users (mode {2}). It holds "
                     "this device's private key: allow its owner alone (chmod 600 {1}) and "
                     "open the file again.",
                     {path, ModeText(status.st_mode)}));
    }
    const auto damaged = [&](const std::string& why) {
        return Fail(
            TrFormat("The device key file {1} is damaged: {2}. The licences stored on this "
                     "device are bound to its key; restore it from a backup, or move it "
                     "away to make a new key and fetch the licences again.",
                     {path, why}));
    };
    if (static_cast<std::uint64_t>(status.st_size) != kKeyFileSize) {
        return damaged(TrFormat("it holds {1} bytes, not {2}",
                                {std::to_string(status.st_size), std::to_string(kKeyFileSize)}));
    }
    std::string text(kKeyFileSize, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = CFileIo::Current().Read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n < 0) {
                return Fail(TrFormat("The device key file {1} cannot be read: {2}.",
                                     {path, SystemErrorText(errno)}));
            }
            return damaged(Tr("it is shorter than it was"));
        }
        got += static_cast<std::size_t>(n);
    }
    const std::string tag = std::string(kDeviceKeyFileTag) + "\n";
    std::vector<std::uint8_t> bytes;
    if (text.compare(0, tag.size(), tag) != 0 || text.back() != '\n' ||
        !Base64UrlDecode(std::string_view(text).substr(tag.size(), 43), bytes) ||
        bytes.size() != kX25519KeySize) {
        return damaged(Tr("it is not of the device key's form"));
    }
    std::array<std::uint8_t, kX25519KeySize> secret{};
    std::copy(bytes.begin(), bytes.end(), secret.begin());
    const CLicenceStatus made = CDeviceKey::FromPrivate(secret, key);
    secret.fill(0);
    std::fill(bytes.begin(), bytes.end(), 0);
    std::fill(text.begin(), text.end(), '\0');
    if (!made.Ok()) {
        return damaged(made.m_detail);
    }
    return {};
}

// Writes key as the folder's new key file. A failure with exists set when
// another player made one meanwhile (that one then counts).
CStatus WriteKeyFile(int folderFd, const std::string& path, const CDeviceKey& key, bool& exists) {
    exists = false;
    CAtomicFile file(folderFd, kDeviceKeyFileName);
    CFileFault fault = file.Create(0600);
    if (fault.Ok() && ::fchmod(file.Fd(), 0600) != 0) {
        fault = CFileFault{EFileStep::Create, errno};
    }
    std::string text =
        std::string(kDeviceKeyFileTag) + "\n" + Base64UrlEncode(key.Private()) + "\n";
    if (fault.Ok()) {
        fault = file.Write(text.data(), text.size());
    }
    std::fill(text.begin(), text.end(), '\0');
    if (fault.Ok()) {
        fault = file.Commit(EFilePlacement::NewName);
    }
    if (fault.step == EFileStep::Place && fault.error == EEXIST) {
        exists = true;
        return Fail(TrFormat("The device key file {1} cannot be written: {2}.",
                             {path, SystemErrorText(EEXIST)}));
    }
    if (!fault.Ok()) {
        return Fail(TrFormat("The device key file {1} cannot be written: {2}.",
                             {path, SystemErrorText(fault.error)}));
    }
    return {};
}

}  // namespace

// A variable that is unset, empty or relative is passed over. When neither gives an absolute path
// the result is empty, which MakePrivateFolder refuses.
std::string DefaultPlayerDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return JoinPath(data, "Pravoly");
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return JoinPath(home, ".local/share/Pravoly");
    }
    return {};
}

CStatus MakePrivateFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/') {
        return Fail(TrFormat("The player's data folder {1} is not an absolute path.", {folder}));
    }
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (!prefix.empty() && prefix.back() != '/' &&
            CFileIo::Current().MakeFolderAt(AT_FDCWD, prefix.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            return Fail(TrFormat("The player's data folder {1} cannot be made: {2}.",
                                 {prefix, SystemErrorText(errno)}));
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return Fail(TrFormat("The player's data folder {1} is not a folder.", {folder}));
    }
    // What the folder holds is this device's alone.
    if ((status.st_mode & 077) != 0 && status.st_uid == ::geteuid()) {
        static_cast<void>(::chmod(folder.c_str(), 0700));
    }
    return {};
}

CStatus LoadOrMakeDeviceKey(const std::string& dataFolder, CDeviceKey& key, bool* made) {
    key = CDeviceKey();
    if (made != nullptr) {
        *made = false;
    }
    PRAVOLY_RETURN_IF_FAILED(MakePrivateFolder(dataFolder));
    const std::string path = JoinPath(dataFolder, kDeviceKeyFileName);
    CFd folder(OpenFolderAt(dataFolder, EFolderLink::Follow));
    if (!folder.IsOpen()) {
        return Fail(TrFormat("The player's data folder {1} cannot be opened: {2}.",
                             {dataFolder, SystemErrorText(errno)}));
    }
    // Twice at most: a player started beside this one may make the file
    // between our look and our write, and its key then counts.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CFd file(CFileIo::Current().OpenAt(folder.Get(), kDeviceKeyFileName,
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
        if (file.IsOpen()) {
            return ReadKeyFile(file.Get(), path, key);
        }
        if (errno == ELOOP) {
            return Fail(
                TrFormat("The device key file {1} is a symbolic link. The player takes its "
                         "key only from a regular file of its own there.",
                         {path}));
        }
        if (errno != ENOENT) {
            return Fail(TrFormat("The device key file {1} cannot be read: {2}.",
                                 {path, SystemErrorText(errno)}));
        }
        CDeviceKey fresh;
        if (const CLicenceStatus status = CDeviceKey::Generate(fresh); !status.Ok()) {
            return Fail(TrFormat("No device key can be made: {1}", {status.m_detail}));
        }
        bool exists = false;
        CStatus written = WriteKeyFile(folder.Get(), path, fresh, exists);
        if (written.Ok()) {
            key = fresh;
            if (made != nullptr) {
                *made = true;
            }
            return written;
        }
        if (!exists) {
            return written;
        }
    }
    return Fail(
        TrFormat("The device key file {1} cannot be read: {2}.", {path, SystemErrorText(ENOENT)}));
}
