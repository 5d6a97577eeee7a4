#include "playback/MediaFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "asf/AsfIo.h"
#include "asf/AsfRewriter.h"
#include "platform/text/Translate.h"
#include "rights/RightsErrors.h"

namespace {

// The protection a Header Object holds, read and its signature checked with
// the key the header names.
CStatus CheckProtection(const CAsfHeader& header, CProtectionFacts& facts) {
    if (!header.ContentEncryption() && !header.ExtendedContentEncryption()) {
        return Fail(Tr("The Header Object holds no protection of this format."));
    }
    HRESULT status = ReadProtection(header, facts);
    if (SUCCEEDED(status)) {
        status = facts.header.Verify(facts.header.NamedPublicKey());
    }
    if (FAILED(status)) {
        return Fail(TakeRightsDetail(status));
    }
    return {};
}

}  // namespace

CStatus OpenMediaFile(const std::string& path, CMediaFile& file) {
    file = CMediaFile();
    file.m_path = path;
    // Opening does not wait for a writer on a named pipe.
    file.m_fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.m_fd.IsOpen()) {
        return Fail(TrFormat("File {1}: {2}.", {path, SystemErrorText(errno)}));
    }
    if (::fstat(file.m_fd.Get(), &file.m_opened) != 0 || !S_ISREG(file.m_opened.st_mode)) {
        return Fail(TrFormat("{1} is not a file.", {path}));
    }
    // The flag only kept open() from waiting on a named pipe.
    (void)::fcntl(file.m_fd.Get(), F_SETFL, ::fcntl(file.m_fd.Get(), F_GETFL) & ~O_NONBLOCK);
    {
        CAsfFdSource source(file.m_fd.Get());
        if (const CAsfStatus read = CAsfRewriter::ReadHeader(source, file.m_header); !read.Ok()) {
            file.m_headerFailure = TrFormat("File '{1}': {2}", {path, read.m_detail});
            return {};
        }
    }
    // The sources read by offset; the protected one's pass over the file
    // begins at its start.
    if (::lseek(file.m_fd.Get(), 0, SEEK_SET) != 0) {
        file.m_headerFailure = TrFormat("File '{1}': {2}", {path, SystemErrorText(errno)});
        return {};
    }
    file.m_headerRead = true;
    file.m_protected = file.m_header.Protection().IsProtected();
    file.m_protectionChecked = CheckProtection(file.m_header, file.m_protection);
    return {};
}
