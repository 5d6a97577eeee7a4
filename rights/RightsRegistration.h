#pragma once
// Registers the three rights-management objects with the object layer, as
// the program does at start-up: each class under its CLSID and its ProgID
// (RightsInterfaces.h) as an in-process server, and the texts of the rights
// statuses (RightsErrors.h) in the message table.

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

// The classes' identifiers.
inline constexpr CLSID CLSID_RightsKeys = "{1E4A1B1E-350B-42F7-B15A-BF002FAB6E06}"_guid;
inline constexpr CLSID CLSID_RightsHeader = "{04BFE0EE-B45F-4B6C-BBB4-FD7439B68105}"_guid;
inline constexpr CLSID CLSID_RightsProtect = "{DB6E7A81-1392-4708-8C78-741EF8D8ACAB}"_guid;

// Registers the three classes and the status texts: S_OK, or the class
// registry's failure. Calling it again registers the same again.
[[nodiscard]] HRESULT RegisterRightsObjects();
