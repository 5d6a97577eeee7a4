#pragma once
// The licence settings of conf.ini (the licence page and the licence window
// size) and the rules they obey. One copy of the rules serves every reader:
// the settings dialog before it stores what was typed, and the jobs (the
// single-file dialog, the batch mode, the command line and its watch mode)
// before they build a header from what is stored, so a hand-edited conf.ini
// cannot slip past the dialog's checks. No Qt; safe from any thread.

#include <string>
#include <string_view>

class CIniFile;

// The sizes in pixels the licence window may be given; 0 asks for the
// default size.
inline constexpr int LICENCE_SIZE_MIN = 0;
inline constexpr int LICENCE_SIZE_MAX = 2000;

// url without the blanks (space, tab, line ends, vertical tab, form feed)
// around it, as the settings dialog stores it.
std::string_view TrimLicencePageUrl(std::string_view url);

// Whether url, without surrounding white space, is an address a player can
// open: "http://" or "https://" (in any letter case) followed by a host, with
// no control character anywhere and no space before the path. A port must be
// digits. Spaces further on are written as %20 when the URL is composed.
[[nodiscard]] bool IsLicencePageUrl(std::string_view url);

// Whether value is a licence window size, LICENCE_SIZE_MIN to
// LICENCE_SIZE_MAX.
[[nodiscard]] bool IsLicenceWindowSize(int value);

// A window size as conf.ini holds it: empty text is 0 (the default, as the
// settings dialog reads an empty field); otherwise an optional sign and
// decimal digits, nothing else, whose value is a licence window size. False,
// with value untouched, for anything else ("-5", "99999999999", "600px").
[[nodiscard]] bool ParseLicenceWindowSize(std::string_view text, int& value);

// The licence settings as stored, each checked.
struct CLicenceSettings {
    std::string m_pageUrl;  // trimmed; the default page when the key is missing
    int m_width = 0;        // LICENCE_SIZE_MIN..LICENSE_SIZE_MAX; 0 asks for the default
    int m_height = 0;
};

// The stored setting that a read refused.
struct CLicenceSettingFault {
    const char* m_key = nullptr;  // CONFIG_KEY_LICENCE_URL, CONFIG_KEY_WIDTH or CONFIG_KEY_HEIGHT
    std::string m_value;          // its text as stored, trimmed
};

// Reads LicenseUrl, Width and Height from section CONFIG of store and checks
// each by the rules above; a missing key takes its default (the default
// page, size 0), a key that is present must obey its rule, so an empty
// LicenseUrl is refused. False, with the first setting at fault in that
// order in fault, when one does not.
[[nodiscard]] bool ReadLicenceSettings(CIniFile& store, CLicenceSettings& settings,
                                       CLicenceSettingFault& fault);
