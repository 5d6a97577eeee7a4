#include "player/PlayerMedia.h"

#include "licence/LicenceWire.h"
#include "platform/text/Translate.h"
#include "playback/MediaFile.h"
#include "player/LicenceFlow.h"

CPlayerMedia OpenPlayerMedia(const std::string& path, CLicenceFlow* flow) {
    CPlayerMedia media;
    // Opened once, its header read and checked once; its messages name the
    // file.
    CMediaFile file;
    if (CStatus opened = OpenMediaFile(path, file); !opened.Ok()) {
        media.error = std::move(opened.m_detail);
        return media;
    }
    // The header alone says whether the file is protected. A file that is
    // not ASF at all, or whose header cannot be read, goes to the engine as
    // it is, which says whether it can play it.
    const std::string identity =
        file.m_headerRead ? KeyFingerprint(file.m_header.Bytes()) : std::string();
    if (file.m_protected) {
        if (flow == nullptr) {
            media.isProtected = true;
            media.error = TrFormat("{1} is a protected file, which needs a licence.", {path});
            return media;
        }
        media = flow->Open(std::move(file));
    } else {
        media.source = OpenPlainSource(std::move(file));
    }
    if (media.source) {
        media.identity = identity;
    }
    return media;
}
