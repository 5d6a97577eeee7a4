#include "licence/DeviceLicenceStore.h"

#include <dirent.h>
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

// What a licence file holds: its tokens and, in the files of the second
// form, the last seen time when it was last used (-1 in the first form).
struct CLicenceFile {
    std::string_view m_licence;
    std::string_view m_certificate;
    std::int64_t m_lastSeen = -1;
};

// Reads text of either form; false when it is of neither.
bool ParseLicenceFile(std::string_view text, CLicenceFile& file) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            return false;  // every line ends with a line feed
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const bool first = lines.size() == 3 && lines[0] == kLicenceFileTag;
    const bool second = lines.size() == 4 && lines[0] == kLicenceFileTagWithTime;
    if (!first && !second) {
        return false;
    }
    file.m_licence = lines[1];
    file.m_certificate = lines[2];
    file.m_lastSeen = -1;
    if (second) {
        file.m_lastSeen = ParseLastSeen(std::string(lines[3]) + "\n");
        return file.m_lastSeen >= 0;
    }
    return true;
}

std::string LicenceFileText(std::string_view licence, std::string_view certificate,
                            std::int64_t lastSeen) {
    std::string text = std::string(kLicenceFileTagWithTime) + "\n";
    text.append(licence).append("\n").append(certificate).append("\n");
    return text + std::to_string(lastSeen) + "\n";
}

// The latest last seen time the licence files in folderFd hold (-1 for
// none), and whether there is a licence file at all.
std::int64_t LatestInLicences(int folderFd, bool& anyLicence) {
    anyLicence = false;
    std::int64_t latest = -1;
    CFd copy(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    DIR* dir = copy.IsOpen() ? ::fdopendir(copy.Get()) : nullptr;
    if (dir == nullptr) {
        return latest;
    }
    (void)copy.Release();
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        constexpr std::string_view kSuffix = ".licence";
        if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
            continue;
        }
        anyLicence = true;
        std::string text;
        CLicenceFile file;
        if (ReadSmallFile(folderFd, entry->d_name, kMaxLicenceFile, text) &&
            ParseLicenceFile(text, file)) {
            latest = std::max(latest, file.m_lastSeen);
        }
    }
    ::closedir(dir);
    return latest;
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
    return See(clockNow, recorded).m_effective;
}

CDeviceLicenceStore::CSeen CDeviceLicenceStore::See(std::int64_t clockNow, CStatus* recorded) {
    CSeen seen;
    seen.m_effective = clockNow;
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
        return seen;
    }
    // The lock is never written: it only orders the players' read and rewrite.
    CFd lock(CFileIo::Current().OpenAt(folder.Get(), kLastSeenLockName,
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.IsOpen()) {
        while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // The last seen time is the latest of its own file and of every
    // licence file: removing or zeroing one of them does not move it back.
    std::string text;
    bool anyLicence = false;
    const std::int64_t lastSeen = std::max(
        ReadSmallFile(folder.Get(), kLastSeenFileName, 64, text) ? ParseLastSeen(text) : -1,
        LatestInLicences(folder.Get(), anyLicence));
    seen.m_guarded = lastSeen > 0 || !anyLicence;
    if (clockNow <= lastSeen) {
        seen.m_effective = lastSeen;
        return seen;
    }
    const CFileFault fault =
        ReplaceSmallFile(folder.Get(), kLastSeenFileName, std::to_string(clockNow) + "\n");
    if (!fault.Ok() && recorded != nullptr) {
        *recorded =
            Fail(TrFormat("The last seen time cannot be saved in {1}: {2}.",
                          {JoinPath(m_folder, kLastSeenFileName), SystemErrorText(fault.error)}));
    }
    return seen;
}

CStoredLicence CDeviceLicenceStore::Find(const CPublicKey& publisherKey,
                                         const CProtectedHeader& header, std::int64_t clockNow) {
    CStoredLicence found;
    const CSeen seen = See(clockNow);
    found.m_time = seen.m_effective;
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
    CLicenceFile file;
    if (!ParseLicenceFile(text, file)) {
        found.m_outcome = EStoredLicence::Invalid;
        found.m_detail = TrFormat("The stored licence {1} is damaged.", {path});
        return found;
    }
    // Licences are stored but no last seen time is left anywhere: the clock
    // alone is not to be trusted with them.
    if (!seen.m_guarded) {
        found.m_outcome = EStoredLicence::Invalid;
        found.m_detail = TrFormat(
            "The last seen times of the licences in {1} are gone, so the stored licence {2} is "
            "not trusted; it is asked for again.",
            {m_folder, path});
        return found;
    }
    const CLicenceStatus status = VerifyLicence(file.m_licence, file.m_certificate, publisherKey,
                                                header, m_device, found.m_time, found.m_licence);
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
    // A licence that holds, or held and has expired, keeps the time it was
    // last checked at too.
    if (found.m_outcome != EStoredLicence::Invalid && file.m_lastSeen < found.m_time) {
        (void)ReplaceSmallFile(folder.Get(), where.name.c_str(),
                               LicenceFileText(file.m_licence, file.m_certificate, found.m_time));
    }
    return found;
}

CStatus CDeviceLicenceStore::Save(const CPublicKey& publisherKey, const CProtectedHeader& header,
                                  std::string_view licenceToken, std::string_view certificateToken,
                                  std::int64_t checkedAt) {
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
    const std::string text = LicenceFileText(licenceToken, certificateToken, checkedAt);
    const CFileFault fault =
        ReplaceSmallFile(folder.Get(), SplitFolderAndName(path).name.c_str(), text);
    if (!fault.Ok()) {
        return Fail(TrFormat("The licence cannot be saved in {1}: {2}.",
                             {path, SystemErrorText(fault.error)}));
    }
    return {};
}
