#pragma once
// The program's resources: dialog templates, the string table, the
// application icon and the version block. Texts are UTF-8.

#include <cstdint>
#include <span>

#include "res/DialogTemplate.h"
#include "res/resource.h"

// The template with this identifier, or nullptr.
const DialogTemplate* FindDialogTemplate(int id);

// Every template, in identifier order.
std::span<const DialogTemplate* const> AllDialogTemplates();

// The string-table entry with this identifier, or nullptr when there is none.
const char* FindResourceString(UINT id);

// The bytes of the icon resource with this identifier as an ICO file, or an
// empty span when there is none.
std::span<const std::uint8_t> FindResourceIcon(int id);

// The version block.
struct VersionInfo {
    WORD fileVersion[4];
    WORD productVersion[4];
    const char* companyName;
    const char* fileDescription;
    const char* fileVersionText;
    const char* internalName;
    const char* legalCopyright;
    const char* originalFilename;
    const char* productName;
    const char* productVersionText;
};
const VersionInfo& GetVersionInfo();
