#pragma once
// A media file opened for the player, read once: the one descriptor every
// later step reads through, its Header Object, and for a protected file the
// protection read from it and checked. The player opens a file with
// OpenMediaFile and hands what it gave on: to the plain source
// (OpenPlainSource), or to the licence flow and from there to the
// protected source (OpenProtectedSource, ProtectedFileSource.h), so the
// file is opened and its header parsed and checked once.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "asf/AsfHeader.h"
#include "platform/fs/Fd.h"
#include "platform/text/Status.h"
#include "playback/MediaSource.h"
#include "rights/ProtectionCheck.h"

struct CMediaFile {
    std::string m_path;  // as the system names it, for messages
    CFd m_fd;
    struct stat m_opened {};  // at open: a file changed since is refused

    // The Header Object, when the file begins with one that reads; else
    // m_headerFailure says why ("File 'a.wmv': ..."). A file that is not
    // ASF at all goes to the engine as it is, which says whether it can
    // play it.
    bool m_headerRead = false;
    CAsfHeader m_header;
    std::string m_headerFailure;

    // The header marks the file as protected (a protection object or an
    // encrypted stream).
    bool m_protected = false;
    // With the header read: its protection (ReadProtection) with the
    // signature checked with the key the header names, which finds damage;
    // the publisher's own key is the licence flow's to check. A header with
    // neither of our two objects fails here too. Once m_protectionChecked is
    // Ok, m_protection.header holds the content ID, the key ID and the
    // licence page.
    CStatus m_protectionChecked;
    CProtectionFacts m_protection;
};

// Opens the file at path (narrow, as the system names it) and reads its
// header as above. Fails, naming the file, only when the file cannot be
// opened or is not a regular file; a header that does not read is no
// failure here.
[[nodiscard]] CStatus OpenMediaFile(const std::string& path, CMediaFile& file);

// The opened file's own bytes, served as they are.
[[nodiscard]] std::unique_ptr<IMediaSource> OpenPlainSource(CMediaFile file);
