#pragma once
// Opening a file for the player: the one place that tells a protected file
// from a plain one and gives the engine the bytes to play.

#include <memory>
#include <string>

#include "playback/MediaSource.h"

// What opening a file gave: the source to play, or a message (UTF-8, in the
// message language) that names the file and says why it cannot be played.
struct CPlayerMedia {
    std::shared_ptr<IMediaSource> source;
    bool isProtected = false;
    std::string error;
};

// Opens the file at path (narrow, as the system names it). A plain WMV, WMA
// or ASF file plays as it is; a protected one is refused for now with a
// message saying so.
[[nodiscard]] CPlayerMedia OpenPlayerMedia(const std::string& path);
