#include "player/PlayerMedia.h"

#include "platform/text/Translate.h"
#include "rights/ProtectedFile.h"

CPlayerMedia OpenPlayerMedia(const std::string& path) {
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
        media.isProtected = true;
        // A protected file is opened here, through its decrypting source,
        // once the player can obtain licences.
        media.error = TrFormat(
            "{1} is a protected file. This version of the player cannot play protected files yet.",
            {path});
        return media;
    }
    media.source = std::move(plain);
    return media;
}
