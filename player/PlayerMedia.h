#pragma once
// Opening a file for the player: the one place that tells a protected file
// from a plain one and gives the engine the bytes to play.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "playback/MediaSource.h"

class CLicenceFlow;

// What the licence of a protected file says, for the viewer to see.
struct CMediaLicence {
    std::string contentId;  // the video ID, UTF-8
    std::string publisher;  // the publisher's fingerprint
    std::string user;       // the viewer it was issued to
    std::int64_t expiry = 0;
};

// What opening a file gave: the source to play, or a message (UTF-8, in the
// message language) that names the file and says why it cannot be played,
// or neither when the viewer cancelled.
struct CPlayerMedia {
    std::shared_ptr<IMediaSource> source;
    bool isProtected = false;
    bool cancelled = false;  // the viewer said no: no message
    std::string error;
    // With a source: something the viewer should know although the file
    // plays (a licence that could not be stored).
    std::string warning;
    // What the file is known by from one opening to the next, whatever its
    // name: the SHA-256 of its Header Object in hexadecimal (empty for a
    // file without one).
    std::string identity;
    // A protected file's licence.
    std::optional<CMediaLicence> licence;
};

// Opens the file at path (narrow, as the system names it), once: its header
// is read and checked then (OpenMediaFile) and the opened file handed on. A
// plain WMV, WMA or ASF file plays as it is; a protected one goes through
// flow (its publisher, its licence), or is refused without one.
[[nodiscard]] CPlayerMedia OpenPlayerMedia(const std::string& path, CLicenceFlow* flow);
