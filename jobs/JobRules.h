#pragma once
// The rules the single-file job, the batch job and the command line share:
// where the protected copy goes, the licence window size and the
// licence-acquisition URL.

#include <string>
#include <string_view>

#include "config/LicenceSettings.h"
#include "platform/text/CodePage.h"
#include "platform/text/Status.h"

class CIniFile;

// The size of the window in which a player shows the licence page.
struct LicenceWindowSize {
    int width;
    int height;
};

// The window-size rule: 0 asks for the default (502 wide, 370 high), and
// when exactly one side equals its default it is moved off it (512, 380).
LicenceWindowSize AdjustLicenceWindowSize(int width, int height);

// Reads the licence settings of store as ReadLicenceSettings does. A
// failure, with a message for the user as its detail (Simplified Chinese,
// narrow in the ANSI code page) naming the setting at fault, its value and
// conf.ini, when one breaks its rule; a job then writes nothing.
CStatus ReadJobLicenceSettings(CIniFile& store, CLicenceSettings& settings);

// The message ReadJobLicenceSettings gives for fault.
std::string LicenceSettingFaultMessage(const CLicenceSettingFault& fault);

// Percent-encodes a query value: the text, as UTF-8, keeps ASCII letters,
// digits and "-._~"; every other byte becomes %XX (upper-case hex). So an
// ID holding '&', '#', '=', a space or non-ASCII text cannot change the
// query. text is narrow in the code page.
std::string PercentEncodeQueryValue(std::string_view text, UINT codePage = CP_ACP);

// The URI form of url: its text as UTF-8 in which every byte that a URI
// cannot hold is written %XX (upper-case hex): the bytes of non-ASCII
// characters, control characters, space, the characters " < > \ ^ ` { | },
// and a '%' that does not begin an escape of two hex digits. Existing %XX
// escapes and every other ASCII character, the reserved ones (":/?#[]@" and
// "!$&'()*+,;=") included, stay as they are, so a URL that is a URI already
// comes back unchanged. url is narrow in the code page.
std::string ToUriForm(std::string_view url, UINT codePage = CP_ACP);

// The licence-acquisition URL: the URI form of the page URL with the query
// "id=" + the percent-encoded video ID + "&dlgx=" width + "&dlgy=" height
// joined to it. A page without a query gets "?" and the query; a page with
// one gets "&" and the query, unless its query is empty or ends in "&",
// when the query follows directly. A fragment ("#" and what follows) stays
// last, after the query.
std::string ComposeLicenceAcquisitionUrl(const std::string& pageUrl, const std::string& videoId,
                                         LicenceWindowSize size, UINT codePage = CP_ACP);

// The licence-acquisition URL for checked settings: their page and their
// window size after the window-size rule.
std::string ComposeLicenceAcquisitionUrl(const CLicenceSettings& settings,
                                         const std::string& videoId, UINT codePage = CP_ACP);

// Why an output path is refused.
enum class OutputPathFault {
    None,
    HasNul,  // a NUL in the folder, the input path or the suffix: the path would end there
    SuffixHasSeparator,  // '/', or '\' as a whole character: the copy would leave the folder
    SuffixIsDots,        // the suffix is "." or ".."
    SuffixHasControl,    // a control character (tab, line feed, ...): a name no one can type
    NameIsEmpty,         // nothing names a file: the folder itself would be written
    NameIsDots,          // the name is "." or "..": the folder or its parent
};

// Checks the output path that ComposeOutputPath gives for the same
// arguments, so that the copy lands in the chosen folder under a file name
// of its own (the input's base name, the suffix and the input's extension).
// '/' in the suffix is refused wherever it is, as the file system takes
// every '/' byte for a separator; '\' when it is a whole character of the
// name, as the path helpers split. The checks run in the order of the faults
// above, except that a suffix of "." or ".." is found before a '\'.
[[nodiscard]] OutputPathFault CheckOutputPath(const std::string& outputDir,
                                              const std::string& inputPath,
                                              const std::string& suffix, UINT codePage = CP_ACP);

// The output path: the folder with its trailing separators reduced to one,
// then the input file's base name, the suffix and the input file's extension.
// Callers check the path with CheckOutputPath first.
std::string ComposeOutputPath(const std::string& outputDir, const std::string& inputPath,
                              const std::string& suffix, UINT codePage = CP_ACP);

// Whether the two paths name the same file, so that writing the one would
// destroy the other. When both exist they are compared by device and inode
// (a symbolic or hard link to the file counts as the file); otherwise by
// their absolute, lexically normalised forms ("/a/./b" and "/a//b" are both
// "/a/b"). Paths are narrow file names as the file system takes them;
// relative ones are taken from the current folder.
[[nodiscard]] bool IsSameFile(const std::string& first, const std::string& second);
