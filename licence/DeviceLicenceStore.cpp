#include "licence/DeviceLicenceStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "licence/DeviceKeyFile.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/Fd.h"
#include "platform/fs/FileIo.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

// A licence file is well under this: two tokens of at most kMaxTokenLength.
constexpr std::size_t kMaxLicenceFile = 2 * kMaxTokenLength + 64;

// The whole of the regular file name in folderFd, at most limit bytes; false
// with errno (ENOENT for none, EFBIG for a larger one, EINVAL for one that
// is not a regular file) otherwise.
bool ReadSmallFile(int folderFd, const char* name, std::size_t limit, std::string& text) {
    text.clear();
    CFd file(CFileIo::Current().OpenAt(folderFd, name,
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (!file.IsOpen()) {
        return false;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = CFileIo::Current().Read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

// Writes text as name in folderFd (0600), replacing what is there.
CFileFault ReplaceSmallFile(int folderFd, const char* name, const std::string& text) {
    CAtomicFile file(folderFd, name);
    CFileFault fault = file.Create(0600);
    if (fault.Ok() && ::fchmod(file.Fd(), 0600) != 0) {
        fault = CFileFault{EFileStep::Create, errno};
    }
    if (fault.Ok()) {
        fault = file.Write(text.data(), text.size());
    }
    if (fault.Ok()) {
        fault = file.Commit(EFilePlacement::Replace);
    }
    return fault;
}

// The last seen time of its file's text; -1 for text not of its form.
std::int64_t ParseLastSeen(const std::string& text) {
    if (text.size() < 2 || text.back() != '\n') {
        return -1;
    }
    std::int64_t value = -1;
    const char* end = text.data() + text.size() - 1;
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    return status == std::errc() && stop == end && value >= 0 ? value : -1;
}

}  // namespace

CDeviceLicenceStore::CDeviceLicenceStore(std::string dataFolder, const CDeviceKey& device)
    : m_dataFolder(std::move(dataFolder)),
      m_folder(JoinPath(m_dataFolder, kLicenceFolderName)),
      m_device(device) {}

std::string CDeviceLicenceStore::FileName(std::string_view publisher, std::string_view keyId) {
    std::vector<std::uint8_t> bytes(publisher.begin(), publisher.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), keyId.begin(), keyId.end());
    return KeyFingerprint(bytes) + ".licence";
}

std::string CDeviceLicenceStore::PathFor(const CPublicKey& publisherKey,
                                         const CProtectedHeader& header) const {
    return JoinPath(m_folder, FileName(PublisherFingerprint(publisherKey),
                                       Utf16ToAnsi(header.KeyId(), CP_UTF8)));
}

std::int64_t CDeviceLicenceStore::SeeTime(std::int64_t clockNow, CStatus* recorded) {
    CStatus status = MakePrivateFolder(m_folder);
    CFd folder;
    if (status.Ok()) {
        folder.Reset(OpenFolderAt(m_folder, EFolderLink::Refuse));
        if (!folder.IsOpen()) {
            status = Fail(TrFormat("The licence folder {1} cannot be opened: {2}.",
                                   {m_folder, SystemErrorText(errno)}));
        }
    }
    if (!folder.IsOpen()) {
        if (recorded != nullptr) {
            *recorded = std::move(status);
        }
        return clockNow;
    }
    // The lock is never written: it only orders the players' read and rewrite.
    CFd lock(CFileIo::Current().OpenAt(folder.Get(), kLastSeenLockName,
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.IsOpen()) {
        while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    std::string text;
    const std::int64_t lastSeen =
        ReadSmallFile(folder.Get(), kLastSeenFileName, 64, text) ? ParseLastSeen(text) : -1;
    if (clockNow <= lastSeen) {
        return lastSeen;
    }
    const CFileFault fault =
        ReplaceSmallFile(folder.Get(), kLastSeenFileName, std::to_string(clockNow) + "\n");
    if (!fault.Ok() && recorded != nullptr) {
        *recorded =
            Fail(TrFormat("The last seen time cannot be saved in {1}: {2}.",
                          {JoinPath(m_folder, kLastSeenFileName), SystemErrorText(fault.error)}));
    }
    return clockNow;
}

CStoredLicence CDeviceLicenceStore::Find(const CPublicKey& publisherKey,
                                         const CProtectedHeader& header, std::int64_t clockNow) {
    CStoredLicence found;
    found.m_time = SeeTime(clockNow);
    const std::string path = PathFor(publisherKey, header);
    const CFolderAndName where = SplitFolderAndName(path);
    CFd folder(OpenFolderAt(where.folder, EFolderLink::Refuse));
    std::string text;
    if (!folder.IsOpen() ||
        !ReadSmallFile(folder.Get(), where.name.c_str(), kMaxLicenceFile, text)) {
        if (errno == ENOENT) {
            return found;
        }
        found.m_outcome = EStoredLicence::Invalid;
        found.m_detail =
            TrFormat("The stored licence {1} cannot be read: {2}.", {path, SystemErrorText(errno)});
        return found;
    }
    // The tag, the licence, the certificate, each on a line of its own.
    const std::string tag = std::string(kLicenceFileTag) + "\n";
    const std::size_t first = tag.size();
    const std::size_t second = text.find('\n', first);
    const std::size_t end = second == std::string::npos ? second : text.find('\n', second + 1);
    if (text.compare(0, tag.size(), tag) != 0 || end == std::string::npos ||
        end + 1 != text.size()) {
        found.m_outcome = EStoredLicence::Invalid;
        found.m_detail = TrFormat("The stored licence {1} is damaged.", {path});
        return found;
    }
    const std::string_view all(text);
    const CLicenceStatus status =
        VerifyLicence(all.substr(first, second - first), all.substr(second + 1, end - second - 1),
                      publisherKey, header, m_device, found.m_time, found.m_licence);
    switch (status.m_code) {
        case ELicenceCode::Ok:
            found.m_outcome = EStoredLicence::Valid;
            break;
        case ELicenceCode::Expired:
        case ELicenceCode::NotYetValid:
            found.m_outcome = EStoredLicence::Expired;
            found.m_detail = status.m_detail;
            break;
        default:
            found.m_outcome = EStoredLicence::Invalid;
            found.m_detail = status.m_detail;
            break;
    }
    return found;
}

CStatus CDeviceLicenceStore::Save(const CPublicKey& publisherKey, const CProtectedHeader& header,
                                  std::string_view licenceToken,
                                  std::string_view certificateToken) {
    const std::string path = PathFor(publisherKey, header);
    if (licenceToken.empty() || certificateToken.empty() ||
        licenceToken.find('\n') != std::string_view::npos ||
        certificateToken.find('\n') != std::string_view::npos ||
        licenceToken.size() > kMaxTokenLength || certificateToken.size() > kMaxTokenLength) {
        return Fail(
            TrFormat("The licence cannot be saved in {1}: it is not a licence token.", {path}));
    }
    PRAVOLY_RETURN_IF_FAILED(MakePrivateFolder(m_folder));
    CFd folder(OpenFolderAt(m_folder, EFolderLink::Refuse));
    if (!folder.IsOpen()) {
        return Fail(
            TrFormat("The licence cannot be saved in {1}: {2}.", {path, SystemErrorText(errno)}));
    }
    std::string text = std::string(kLicenceFileTag) + "\n";
    text.append(licenceToken).append("\n").append(certificateToken).append("\n");
    const CFileFault fault =
        ReplaceSmallFile(folder.Get(), SplitFolderAndName(path).name.c_str(), text);
    if (!fault.Ok()) {
        return Fail(TrFormat("The licence cannot be saved in {1}: {2}.",
                             {path, SystemErrorText(fault.error)}));
    }
    return {};
}
