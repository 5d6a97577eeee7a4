#pragma once
// The About box (template 100): the icon, the program's name and version,
// and an OK button that closes it.

#include "Dialog.h"
#include "resource.h"

class CAboutDialog : public CDialog {
public:
    CAboutDialog();

protected:
    DECLARE_MESSAGE_MAP()
};
