#pragma once
// Icons and the few system metrics the dialogs ask for.

#include "platform/text/WinTypes.h"

class QIcon;

// An icon shared with the framework: valid until the process ends and never
// destroyed by its user.
using HICON = const QIcon*;
using HCURSOR = HICON;

// The icon resource with this identifier with every image of its ICO data,
// loaded on first use and kept; nullptr when there is no such resource or it
// cannot be read. Needs the QApplication.
HICON LoadIconResource(int nIDResource);

constexpr int SM_CXICON = 11;  // width of a large icon
constexpr int SM_CYICON = 12;  // height of a large icon

// The size metric asked for (32 for the icon sizes), 0 for one not known.
int GetSystemMetrics(int nIndex);
