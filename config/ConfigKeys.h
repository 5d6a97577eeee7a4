#pragma once
// Where the settings live in conf.ini, and the defaults their readers name.

// The section that holds every setting.
inline constexpr char CONFIG_SECTION[] = "CONFIG";

// Width and height in pixels of the window in which a player shows the
// licence page; decimal integers, 0 asks for the default size.
inline constexpr char CONFIG_KEY_WIDTH[] = "Width";
inline constexpr char CONFIG_KEY_HEIGHT[] = "Height";

// Address of the publisher's licence web page.
inline constexpr char CONFIG_KEY_LICENCE_URL[] = "LicenseUrl";

// Secret seed of 40 letters and digits from which content keys are derived.
// The program ships no value.
inline constexpr char CONFIG_KEY_KEY_SEED[] = "KeySeed";

// Secret header-signing key: a 20-byte private key as 28 base64 characters.
// The program ships no value.
inline constexpr char CONFIG_KEY_SIGNING_KEY[] = "SigningKey";

// The licence page address used while none is set.
inline constexpr char DEFAULT_LICENCE_URL[] = "http://license.example.com/drm/drm.aspx";

// The window size a job uses when the settings ask for the default.
inline constexpr int DEFAULT_LICENCE_WIDTH = 502;
inline constexpr int DEFAULT_LICENCE_HEIGHT = 370;

// The stored size that asks for the default; what the settings dialog reads
// when the file holds no size.
inline constexpr int LICENCE_SIZE_UNSET = 0;
