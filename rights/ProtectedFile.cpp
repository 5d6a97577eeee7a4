#include "ProtectedFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "AsciiField.h"
#include "AsfGuids.h"
#include "AsfHeader.h"
#include "AsfIo.h"
#include "AsfProtectionObjects.h"
#include "AsfRewriter.h"
#include "AsfWriteBehind.h"
#include "CodePage.h"
#include "Fd.h"
#include "MessageTable.h"
#include "MessageText.h"
#include "PayloadCipher.h"
#include "ProtectedFileIo.h"
#include "ProtectionCheck.h"
#include "RightsErrors.h"

using namespace protected_file;

namespace {

// A path as messages show it: UTF-8, in quotes, its control characters
// written out (MessageText.h).
std::string Quoted(const std::string& ansiPath) {
    return QuotedPath(ansiPath);
}

std::string Sentence(std::string text) {
    if (!text.empty() && text.back() != '.') {
        text += '.';
    }
    return text;
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// Encrypts (or decrypts: counter mode is its own inverse) every payload in
// place. No allocation per payload.
class CCipherHandler final : public IAsfPayloadHandler {
public:
    CCipherHandler(const CContentKey& key, const CPayloadCipher::CNonce& nonce)
        : m_cipher(key, nonce) {}

    CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                         std::size_t size) override {
        if (size == 0) {
            return {};
        }
        const std::uint64_t ordinal =
            std::min<std::uint64_t>(info.m_objectOrdinal, CPayloadCipher::kOrdinalLimit);
        m_failure = m_cipher.Apply(info.m_streamNumber, static_cast<std::uint32_t>(ordinal),
                                   info.m_offsetIntoMediaObject, data, size);
        if (m_failure.Failed()) {
            return CAsfStatus(EAsfCode::TransformFailed,
                              "data packet " + std::to_string(info.m_packetIndex) + ", payload " +
                                  std::to_string(info.m_payloadIndex) + ": " + m_failure.Message(),
                              "payload");
        }
        return {};
    }

    const CRightsStatus& Failure() const { return m_failure; }

private:
    CPayloadCipher m_cipher;
    CRightsStatus m_failure;
};

// The status for a failure of the container work, naming the file it
// concerns.
HRESULT AsfFailure(const CAsfStatus& failure, const std::string& inputPath,
                   const std::string& outputPath, const CCipherHandler* handler) {
    const bool outputSide =
        failure.Code() == EAsfCode::WriteFailed || failure.Code() == EAsfCode::DiskFull;
    const std::string detail =
        "File " + Quoted(outputSide ? outputPath : inputPath) + ": " + Sentence(failure.Message());
    HRESULT status = RIGHTS_E_CORRUPT;
    switch (failure.Code()) {
        case EAsfCode::Ok:
            return S_OK;
        case EAsfCode::NotAsf:
            status = RIGHTS_E_NOT_ASF;
            break;
        case EAsfCode::Truncated:
            status = RIGHTS_E_TRUNCATED;
            break;
        case EAsfCode::Corrupt:
            status = RIGHTS_E_CORRUPT;
            break;
        case EAsfCode::Unsupported:
        case EAsfCode::InvalidArgument:
            status = RIGHTS_E_UNSUPPORTED;
            break;
        case EAsfCode::AlreadyProtected:
            status = RIGHTS_E_ALREADY_PROTECTED;
            break;
        case EAsfCode::ReadFailed:
            status = RIGHTS_E_READ_FAILED;
            break;
        case EAsfCode::WriteFailed:
            status = RIGHTS_E_WRITE_FAILED;
            break;
        case EAsfCode::DiskFull:
            status = RIGHTS_E_DISK_FULL;
            break;
        case EAsfCode::Cancelled:
            status = RIGHTS_E_CANCELLED;
            break;
        case EAsfCode::TransformFailed:
            status = handler != nullptr && handler->Failure().Failed()
                         ? RightsStatusCode(handler->Failure())
                         : RIGHTS_E_CRYPTO_FAILED;
            break;
    }
    return RightsFail(status, detail);
}

// Reads the input's Header Object and goes back to the start. The
// observer's cancel reaches the read, which for a large header takes a while.
HRESULT ReadInputHeader(int fd, const std::string& inputPath, CAsfHeader& header,
                        const CProtectObserver* observer = nullptr) {
    CAsfFdSource source(fd);
    const CAsfStatus status =
        CAsfRewriter::ReadHeader(source, header, observer != nullptr ? observer->cancel : nullptr);
    if (!status.IsOk()) {
        return AsfFailure(status, inputPath, {}, nullptr);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        return RightsFail(RIGHTS_E_READ_FAILED,
                          "File " + Quoted(inputPath) + ": " + ErrnoText(errno) + ".");
    }
    return S_OK;
}

// Rewrites the open input into a temporary file and renames that into place.
HRESULT RewriteToOutput(int inputFd, const struct stat& inputInfo, const std::string& inputPath,
                        const COutputTarget& target, CAsfRewriteOptions options,
                        CCipherHandler& handler, const CProtectObserver* observer) {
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
    if (status.Code() != EAsfCode::Cancelled) {
        // A write that failed behind the rewrite concerns bytes before
        // whatever stopped it, so that failure comes first.
        if (CAsfStatus written = sink.Finish(); !written.IsOk()) {
            status = std::move(written);
        }
    }
    if (!status.IsOk()) {
        return AsfFailure(status, inputPath, target.m_givenPath, &handler);
    }
    if (HRESULT hr = CheckInputUnchanged(inputFd, inputInfo, inputPath); FAILED(hr)) {
        return hr;
    }
    return temp.Commit(inputInfo);
}

// The status for a protection that ReadProtection refused, naming the file.
HRESULT ProtectionFailure(const CRightsStatus& status, const std::string& path) {
    HRESULT code = RightsStatusCode(status, RIGHTS_E_HEADER_INVALID);
    return RightsFail(code, "File " + Quoted(path) + ": " + status.Message());
}

}  // namespace

HRESULT ProtectToFile(const std::string& inputPath, const std::string& outputPath,
                      std::u16string_view headerText, const CContentKey& key,
                      const CProtectObserver* observer, const std::string& inputName) {
    ClearErrorDetail();
    const std::string& shownInput = inputName.empty() ? inputPath : inputName;
    if (!key.IsSet()) {
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID, "No content key has been given.");
    }
    if (!headerText.empty() && headerText.front() == u'\uFEFF') {
        headerText.remove_prefix(1);
    }
    CProtectedHeader header;
    if (CRightsStatus status = CProtectedHeader::Parse(headerText, header); status.Failed()) {
        return RightsFail(status);
    }
    if (CRightsStatus status = header.VerifyKeyChecksum(key); status.Failed()) {
        return RightsFail(status);
    }
    // The header's version decides the file's: version 2 signs the nonce and
    // grows File Size by the added objects; version 1 (kept for testing its
    // readers) draws its own nonce and sets File Size to the output's size.
    const unsigned version = header.Version();
    CAsfContentEncryption contentEncryption;
    if (CRightsStatus status =
            MakeAsciiField(header.KeyId(), EAsciiField::KeyId, version, contentEncryption.m_keyId);
        status.Failed()) {
        return RightsFail(status);
    }
    if (CRightsStatus status = MakeAsciiField(header.LicenseUrl(), EAsciiField::LicenseUrl, version,
                                              contentEncryption.m_licenseUrl);
        status.Failed()) {
        return RightsFail(status, RIGHTS_E_URL_INVALID);
    }
    CProtectionRecord record;
    record.version = static_cast<std::uint16_t>(version);
    if (header.HasNonce()) {
        record.nonce = header.Nonce();
    } else if (CRightsStatus status = CPayloadCipher::GenerateNonce(record.nonce);
               status.Failed()) {
        return RightsFail(status);
    }

    CFd input;
    struct stat inputInfo;
    if (HRESULT hr = OpenInput(inputPath, shownInput, input, inputInfo); FAILED(hr)) {
        return hr;
    }
    COutputTarget target;
    if (HRESULT hr = PrepareOutput(outputPath, inputInfo, target); FAILED(hr)) {
        return hr;
    }
    CAsfHeader asfHeader;
    if (HRESULT hr = ReadInputHeader(input.Get(), shownInput, asfHeader, observer); FAILED(hr)) {
        return hr;
    }
    if (const CAsfProtectionState state = asfHeader.Protection(); state.IsProtected()) {
        return RightsFail(
            RIGHTS_E_ALREADY_PROTECTED,
            "File " + Quoted(shownInput) + ": its header holds " + state.Describe() + ".");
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
    if (built.IsOk()) {
        built = extended.Build(options.m_headerEdit.m_appendObjects[1]);
    }
    if (!built.IsOk()) {
        return AsfFailure(built, shownInput, outputPath, nullptr);
    }
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Set;
    options.m_headerEdit.m_fileSize =
        version >= 2 ? EAsfFileSizeEdit::GrowByEdit : EAsfFileSizeEdit::SetToOutputSize;
    options.m_refuseProtected = true;

    CCipherHandler handler(key, record.nonce);
    return RewriteToOutput(input.Get(), inputInfo, shownInput, target, std::move(options), handler,
                           observer);
}

HRESULT DecryptProtectedFile(const std::string& inputPath, const std::string& outputPath,
                             const CKeySeed& seed, const CPublicKey& publisherKey,
                             const CProtectObserver* observer) {
    ClearErrorDetail();
    if (!seed.IsSet()) {
        return RightsFail(RIGHTS_E_SEED_INVALID, "No key seed has been given.");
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
    if (!asfHeader.ContentEncryption() || !asfHeader.ExtendedContentEncryption()) {
        return RightsFail(RIGHTS_E_NOT_PROTECTED,
                          "File " + Quoted(inputPath) +
                              " lacks the Content Encryption and Extended Content Encryption "
                              "Objects of a protected file.");
    }
    CProtectionFacts facts;
    if (CRightsStatus status = ReadProtection(asfHeader, facts); status.Failed()) {
        return ProtectionFailure(status, inputPath);
    }
    asfHeader = CAsfHeader();  // read again by the rewrite
    const CProtectedHeader& header = facts.header;
    CContentKey key;
    if (CRightsStatus status = CContentKey::Derive(seed, header.KeyId(), key); status.Failed()) {
        return RightsFail(status, RIGHTS_E_HEADER_INVALID);
    }
    if (CRightsStatus status = header.VerifyKeyChecksum(key); status.Failed()) {
        return RightsFail(RightsStatusCode(status, RIGHTS_E_HEADER_INVALID, RIGHTS_E_SEED_MISMATCH),
                          "File " + Quoted(inputPath) +
                              ": the content key derived from this key seed and the header's "
                              "key ID is not the key the file was protected with.");
    }
    // Without the publisher's key a changed header signed anew by someone
    // else would decrypt to garbage; with it, a changed nonce cannot pass.
    const CPublicKey& trusted = publisherKey.IsSet() ? publisherKey : header.NamedPublicKey();
    if (CRightsStatus status = header.Verify(trusted); status.Failed()) {
        return ProtectionFailure(status, inputPath);
    }

    CAsfRewriteOptions options;
    options.m_headerEdit.m_removeObjects = {AsfGuids::kContentEncryption,
                                            AsfGuids::kExtendedContentEncryption};
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Clear;
    if (header.Version() >= 2) {
        // File Size shrinks by the objects removed, which ReadProtection has
        // checked gives the record's original size.
        options.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
    } else {
        options.m_headerEdit.m_fileSize = EAsfFileSizeEdit::SetValue;
        options.m_headerEdit.m_fileSizeValue = facts.originalFileSize;
    }

    CCipherHandler handler(key, facts.nonce);
    return RewriteToOutput(input.Get(), inputInfo, inputPath, target, std::move(options), handler,
                           observer);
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
    const CRightsStatus checked = ReadProtection(header, info.protection);
    if (!header.ContentEncryption() || !header.ExtendedContentEncryption()) {
        return RightsFail(RIGHTS_E_HEADER_INVALID, "File " + Quoted(path) +
                                                       " is protected (its header holds " +
                                                       header.Protection().Describe() +
                                                       "), but not with a header of this format.");
    }
    if (checked.Failed()) {
        return ProtectionFailure(checked, path);
    }
    return S_OK;
}
