#pragma once
// The About box (template 100): the icon, the program's name and version,
// and an OK button that closes it.

#include <string>

#include "platform/ui/Dialog.h"
#include "res/resource.h"

class CAboutDialog : public CDialog {
public:
    CAboutDialog();

    // Puts the full version from the version block in front of the
    // copyright line ("版本 1.0.0.1  Copyright (C) 2026"); the name line keeps
    // the template's text.
    BOOL OnInitDialog() override;

protected:
    DECLARE_MESSAGE_MAP()
};

// The About box's copyright line as it is shown: "版本 ", the version block's
// file version, two spaces and its copyright text (UTF-8).
std::string AboutVersionLine();
