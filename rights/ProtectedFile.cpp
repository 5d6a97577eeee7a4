#include "rights/ProtectedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "asf/AsfGuids.h"
#include "asf/AsfHeader.h"
#include "asf/AsfIo.h"
#include "asf/AsfProtectionObjects.h"
#include "asf/AsfRewriter.h"
#include "asf/AsfWriteBehind.h"
#include "platform/com/MessageTable.h"
#include "platform/fs/Fd.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/AsciiField.h"
#include "rights/ContainerStatus.h"
#include "rights/PayloadCipher.h"
#include "rights/ProtectedFileIo.h"
#include "rights/ProtectionCheck.h"
#include "rights/Restoring.h"
#include "rights/RightsErrors.h"

using namespace protected_file;

namespace {

// A path as messages show it: UTF-8, in quotes, its control characters
// written out (MessageText.h).
std::string Quoted(const std::string& ansiPath) {
    return QuotedPath(ansiPath);
}

// Reads the input's Header Object and goes back to the start. The
// observer's cancel reaches the read, which for a large header takes a while.
HRESULT ReadInputHeader(int fd, const std::string& inputPath, CAsfHeader& header,
                        const CProtectObserver* observer = nullptr) {
    CAsfFdSource source(fd);
    const CAsfStatus status =
        CAsfRewriter::ReadHeader(source, header, observer != nullptr ? observer->cancel : nullptr);
    if (!status.Ok()) {
        return ContainerFailure(status, inputPath, {}, nullptr);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return RightsFail(RIGHTS_E_READ_FAILED,
                          TrFormat("File {1}: {2}.", {Quoted(inputPath), SystemErrorText(errno)}));
    }
    return S_OK;
}

// Rewrites the open input into a temporary file and renames that into place.
HRESULT RewriteToOutput(int inputFd, const struct stat& inputInfo, const std::string& inputPath,
                        const COutputTarget& target, CAsfRewriteOptions options,
                        CPayloadCryptHandler& handler, const CProtectObserver* observer) {
    if (observer != nullptr) {
        options.m_progress = observer->progress;
        options.m_cancel = observer->cancel;
    }
    CTempOutput temp(target);
    if (HRESULT hr = temp.Create(); FAILED(hr)) {
        return hr;
    }
    // The disk writes while the input is read and encrypted: the output is
    // written a few blocks behind on a thread of its own, and its writeback
    // starts as it goes, so the final fsync has little left to do. (The
    // kernel reads the input ahead well enough on its own.)
    CAsfFdSource source(inputFd);  // asks the kernel for sequential read-ahead
    CAsfFdSink fileSink(temp.Fd(), EAsfWriteback::Early, options.m_cancel);
    CAsfWriteBehind sink(fileSink);
    CAsfRewriter rewriter(std::move(options));
    CAsfStatus status = rewriter.Run(source, &sink, &handler);
    if (status.m_code != EAsfCode::Cancelled) {
        // A write that failed behind the rewrite concerns bytes before
        // whatever stopped it, so that failure comes first.
        if (CAsfStatus written = sink.Finish(); !written.Ok()) {
            status = std::move(written);
        }
    }
    if (!status.Ok()) {
        return ContainerFailure(status, inputPath, target.m_givenPath, &handler);
    }
    if (HRESULT hr = CheckInputUnchanged(inputFd, inputInfo, inputPath); FAILED(hr)) {
        return hr;
    }
    return temp.Commit(inputInfo);
}

// The status of a protection that was refused, its detail now naming the
// file.
HRESULT ProtectionFailure(HRESULT status, const std::string& path) {
    return RightsFailInContext(status, TrFormat("File {1}: ", {Quoted(path)}));
}

}  // namespace

HRESULT ProtectToFile(const std::string& inputPath, const std::string& outputPath,
                      std::u16string_view headerText, const CContentKey& key,
                      const CProtectObserver* observer, const std::string& inputName) {
    ClearErrorDetail();
    const std::string& shownInput = inputName.empty() ? inputPath : inputName;
    if (!key.IsSet()) {
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID, Tr("No content key has been given."));
    }
    if (!headerText.empty() && headerText.front() == u'\uFEFF') {
        headerText.remove_prefix(1);
    }
    CProtectedHeader header;
    if (HRESULT hr = CProtectedHeader::Parse(headerText, header); FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = header.VerifyKeyChecksum(key); FAILED(hr)) {
        return hr;
    }
    // The header's version decides the file's: version 2 signs the nonce and
    // grows File Size by the added objects; version 1 (kept for testing its
    // readers) draws its own nonce and sets File Size to the output's size.
    const unsigned version = header.Version();
    CAsfContentEncryption contentEncryption;
    if (HRESULT hr = MakeAsciiField(header.KeyId(), EAsciiField::KeyId, version,
                                    contentEncryption.m_keyId, RIGHTS_E_HEADER_INVALID);
        FAILED(hr)) {
        return hr;
    }
    if (HRESULT hr = MakeAsciiField(header.LicenceUrl(), EAsciiField::LicenceUrl, version,
                                    contentEncryption.m_licenceUrl, RIGHTS_E_URL_INVALID);
        FAILED(hr)) {
        return hr;
    }
    CProtectionRecord record;
    record.version = static_cast<std::uint16_t>(version);
    if (header.HasNonce()) {
        record.nonce = header.Nonce();
    } else if (HRESULT hr = CPayloadCipher::GenerateNonce(record.nonce); FAILED(hr)) {
        return hr;
    }

    CFd input;
    struct stat inputInfo;
    if (HRESULT hr = OpenInput(inputPath, shownInput, input, inputInfo); FAILED(hr)) {
        return hr;
    }
    COutputTarget target;
    if (HRESULT hr = PrepareOutput(outputPath, inputInfo, target,
                                   observer != nullptr && observer->keepExisting);
        FAILED(hr)) {
        return hr;
    }
    CAsfHeader asfHeader;
    if (HRESULT hr = ReadInputHeader(input.Get(), shownInput, asfHeader, observer); FAILED(hr)) {
        return hr;
    }
    if (const CAsfProtectionState state = asfHeader.Protection(); state.IsProtected()) {
        return RightsFail(
            RIGHTS_E_ALREADY_PROTECTED,
            TrFormat("File {1}: its header holds {2}.", {Quoted(shownInput), state.Describe()}));
    }

    record.originalFileSize = asfHeader.FileProperties().m_fileSize;
    // The rewrite reads the header again; this copy (up to 64 MiB) is not
    // kept beside it.
    asfHeader = CAsfHeader();
    contentEncryption.m_secretData = record.Encode();
    contentEncryption.m_protectionType = "DRM";
    CAsfExtendedContentEncryption extended;
    extended.m_data = EncodeHeaderObjectData(headerText);

    CAsfRewriteOptions options;
    options.m_headerEdit.m_appendObjects.resize(2);
    CAsfStatus built = contentEncryption.Build(options.m_headerEdit.m_appendObjects[0]);
    if (built.Ok()) {
        built = extended.Build(options.m_headerEdit.m_appendObjects[1]);
    }
    if (!built.Ok()) {
        return ContainerFailure(built, shownInput, outputPath, nullptr);
    }
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Set;
    options.m_headerEdit.m_fileSize =
        version >= 2 ? EAsfFileSizeEdit::GrowByEdit : EAsfFileSizeEdit::SetToOutputSize;
    options.m_refuseProtected = true;

    CPayloadCryptHandler handler(key, record.nonce);
    return RewriteToOutput(input.Get(), inputInfo, shownInput, target, std::move(options), handler,
                           observer);
}

namespace {

// Decrypts with the seed's key for the file's key ID (seed set) or with the
// content key given.
HRESULT DecryptWith(const std::string& inputPath, const std::string& outputPath,
                    const CKeySeed* seed, const CContentKey* givenKey,
                    const CPublicKey& publisherKey, const CProtectObserver* observer) {
    ClearErrorDetail();
    if (seed != nullptr && !seed->IsSet()) {
        return RightsFail(RIGHTS_E_SEED_INVALID, Tr("No key seed has been given."));
    }
    if (seed == nullptr && (givenKey == nullptr || !givenKey->IsSet())) {
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID, Tr("No content key has been given."));
    }
    CFd input;
    struct stat inputInfo;
    if (HRESULT hr = OpenInput(inputPath, inputPath, input, inputInfo); FAILED(hr)) {
        return hr;
    }
    COutputTarget target;
    if (HRESULT hr = PrepareOutput(outputPath, inputInfo, target); FAILED(hr)) {
        return hr;
    }
    CAsfHeader asfHeader;
    if (HRESULT hr = ReadInputHeader(input.Get(), inputPath, asfHeader, observer); FAILED(hr)) {
        return hr;
    }
    CProtectionFacts facts;
    CContentKey key;
    if (givenKey != nullptr) {
        key = *givenKey;
    }
    if (HRESULT hr = CheckForRestore(asfHeader, inputPath, seed, publisherKey, facts, key);
        FAILED(hr)) {
        return hr;
    }
    asfHeader = CAsfHeader();  // read again by the rewrite

    CAsfRewriteOptions options;
    options.m_headerEdit = RestoringHeaderEdit(facts);
    CPayloadCryptHandler handler(key, facts.nonce);
    return RewriteToOutput(input.Get(), inputInfo, inputPath, target, std::move(options), handler,
                           observer);
}

}  // namespace

HRESULT DecryptProtectedFile(const std::string& inputPath, const std::string& outputPath,
                             const CKeySeed& seed, const CPublicKey& publisherKey,
                             const CProtectObserver* observer) {
    return DecryptWith(inputPath, outputPath, &seed, nullptr, publisherKey, observer);
}

HRESULT DecryptProtectedFileWithKey(const std::string& inputPath, const std::string& outputPath,
                                    const CContentKey& key, const CPublicKey& publisherKey,
                                    const CProtectObserver* observer) {
    return DecryptWith(inputPath, outputPath, nullptr, &key, publisherKey, observer);
}

HRESULT DecryptProtectedFile(const std::string& inputPath, const std::string& outputPath,
                             const CKeySeed& seed, const CProtectObserver* observer) {
    return DecryptProtectedFile(inputPath, outputPath, seed, CPublicKey(), observer);
}

HRESULT InspectProtectedFile(const std::string& path, CProtectedFileInfo& info) {
    ClearErrorDetail();
    info = CProtectedFileInfo();
    CFd input;
    struct stat inputInfo;
    if (HRESULT hr = OpenInput(path, path, input, inputInfo); FAILED(hr)) {
        return hr;
    }
    info.fileSize = static_cast<std::uint64_t>(inputInfo.st_size);
    CAsfHeader header;
    if (HRESULT hr = ReadInputHeader(input.Get(), path, header); FAILED(hr)) {
        return hr;
    }
    for (const CAsfStreamProperties& stream : header.Streams()) {
        CStreamInfo streamInfo;
        streamInfo.number = stream.StreamNumber();
        streamInfo.type = stream.m_streamType == AsfGuids::kVideoMedia ? "video"
                          : stream.m_streamType == AsfGuids::kAudioMedia
                              ? "audio"
                              : stream.m_streamType.ToString();
        streamInfo.encrypted = stream.IsEncrypted();
        info.streams.push_back(std::move(streamInfo));
    }
    const CAsfFileProperties& properties = header.FileProperties();
    if (!properties.IsBroadcast()) {
        const double seconds = static_cast<double>(properties.m_playDuration) / 1e7 -
                               static_cast<double>(properties.m_preroll) / 1e3;
        info.durationSeconds = std::max(0.0, seconds);
    }
    info.isProtected = header.Protection().IsProtected();
    if (!info.isProtected) {
        return S_OK;
    }
    const HRESULT checked = ReadProtection(header, info.protection);
    if (!header.ContentEncryption() || !header.ExtendedContentEncryption()) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("File {1} is protected (its header holds {2}), but not with a "
                                   "header of this format.",
                                   {Quoted(path), header.Protection().Describe()}));
    }
    if (FAILED(checked)) {
        return ProtectionFailure(checked, path);
    }
    return S_OK;
}
