#include "player/PlayerMedia.h"

#include "platform/text/Translate.h"
#include "player/LicenceFlow.h"
#include "rights/ProtectedFile.h"

CPlayerMedia OpenPlayerMedia(const std::string& path, CLicenceFlow* flow) {
    CPlayerMedia media;
    // Its messages name the file.
    std::unique_ptr<IMediaSource> plain = OpenPlainFile(path, media.error);
    if (!plain) {
        return media;
    }
    // The header alone says whether the file is protected. A file that is
    // not ASF at all, or whose header cannot be read, goes to the engine as
    // it is, which says whether it can play it.
    CProtectedFileInfo info;
    static_cast<void>(InspectProtectedFile(path, info));
    if (info.isProtected) {
        if (flow == nullptr) {
            media.isProtected = true;
            media.error = TrFormat("{1} is a protected file, which needs a licence.", {path});
            return media;
        }
        return flow->Open(path);
    }
    media.source = std::move(plain);
    return media;
}
