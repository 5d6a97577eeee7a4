// The version block: the numbers come from the configured project version.

#include "res/PravolyVersion.h"
#include "res/Resources.h"

namespace {

constexpr VersionInfo kVersionInfo{
    {PRAVOLY_VERSION_MAJOR, PRAVOLY_VERSION_MINOR, PRAVOLY_VERSION_PATCH, PRAVOLY_VERSION_TWEAK},
    {PRAVOLY_VERSION_MAJOR, PRAVOLY_VERSION_MINOR, PRAVOLY_VERSION_PATCH, PRAVOLY_VERSION_TWEAK},
    "Pravoly Project",
    "Pravoly 视频加密器",
    PRAVOLY_VERSION_TEXT,
    "Pravoly.exe",
    "Copyright (C) 2026",
    "Pravoly.exe",
    "Pravoly",
    PRAVOLY_VERSION_TEXT,
};

}  // namespace

const VersionInfo& GetVersionInfo() {
    return kVersionInfo;
}
