#pragma once
// Where the player keeps what belongs to this device, and the device's key
// file. The data folder is $XDG_DATA_HOME/Pravoly (an absolute
// XDG_DATA_HOME only), else ~/.local/share/Pravoly; it is made 0700. The
// device key is made once, on the first start, in its file "device-key"
// there (0600, through the kit's atomic writer, never over a file that is
// there), and read on every later start. A key file that others may read,
// that is not a regular file, a symbolic link, or not of its form is
// refused with a message naming it and left as it is: the licences stored
// on this device are bound to that key.
//
// The file is text, 65 bytes: the line "pravoly-device-key 1", then the 32
// bytes of the X25519 private key in base64url without padding (43
// characters) and a line feed.

#include <string>

#include "licence/DeviceKeyWrap.h"
#include "platform/text/Status.h"

// The file's name in the data folder and its first line.
inline constexpr const char* kDeviceKeyFileName = "device-key";
inline constexpr const char* kDeviceKeyFileTag = "pravoly-device-key 1";

// The data folder the environment names (not made): $XDG_DATA_HOME/Pravoly,
// else $HOME/.local/share/Pravoly; empty when neither variable is usable.
[[nodiscard]] std::string DefaultPlayerDataFolder();

// Makes folder, and any missing folder on the way, with mode 0700, and
// narrows folder itself to 0700 when it is wider; a failure naming the
// folder when it cannot be made or is no folder.
[[nodiscard]] CStatus MakePrivateFolder(const std::string& folder);

// The device key of the data folder at dataFolder: read from its key file,
// or made and written there when the file does not exist (the folder is
// made as MakePrivateFolder does). *made, when given, says whether the key
// is new. A failure naming the file when it is refused or cannot be read or
// written.
[[nodiscard]] CStatus LoadOrMakeDeviceKey(const std::string& dataFolder, CDeviceKey& key,
                                          bool* made = nullptr);
