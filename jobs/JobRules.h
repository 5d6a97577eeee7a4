#pragma once
// The rules the single-file job and the batch job share: where the protected
// copy goes, the licence window size and the licence-acquisition URL.

#include <string>
#include <string_view>

#include "CodePage.h"

class CIniFile;

// The size of the window in which a player shows the licence page.
struct LicenseWindowSize {
    int width;
    int height;
};

// The window-size rule: 0 asks for the default (502 wide, 370 high), and
// when exactly one side equals its default it is moved off it (512, 380).
LicenseWindowSize AdjustLicenseWindowSize(int width, int height);

// Reads Width (default 502), then Height (default 370) from section CONFIG
// and applies the window-size rule.
LicenseWindowSize ReadLicenseWindowSize(CIniFile& store);

// Reads the licence page URL from section CONFIG, the default page when the
// setting is missing.
std::string ReadLicensePageUrl(CIniFile& store);

// Percent-encodes a query value: the text, as UTF-8, keeps ASCII letters,
// digits and "-._~"; every other byte becomes %XX (upper-case hex). So an
// ID holding '&', '#', '=', a space or non-ASCII text cannot change the
// query. text is narrow in the code page.
std::string PercentEncodeQueryValue(std::string_view text, UINT codePage = CP_ACP);

// The licence-acquisition URL: the page URL followed directly by "?id=", the
// percent-encoded video ID, "&dlgx=", the width, "&dlgy=" and the height.
std::string ComposeLicenseAcquisitionUrl(const std::string& pageUrl, const std::string& videoId,
                                         LicenseWindowSize size, UINT codePage = CP_ACP);

// The output path: the folder with its trailing separators reduced to one,
// then the input file's base name, the suffix and the input file's extension.
std::string ComposeOutputPath(const std::string& outputDir, const std::string& inputPath,
                              const std::string& suffix, UINT codePage = CP_ACP);

// Whether the two paths name the same file, so that writing the one would
// destroy the other. When both exist they are compared by device and inode
// (a symbolic or hard link to the file counts as the file); otherwise by
// their absolute, lexically normalised forms ("/a/./b" and "/a//b" are both
// "/a/b"). Paths are narrow file names as the file system takes them;
// relative ones are taken from the current folder.
[[nodiscard]] bool IsSameFile(const std::string& first, const std::string& second);
