#pragma once
// The application object: the program's whole life runs in InitInstance,
// which shows the main dialog modally and returns FALSE when it closes.

#include "platform/ui/WinApp.h"

class CMainApp : public CWinApp {
public:
    CMainApp();

    // Initialises the framework's pieces, records the registry key, runs the
    // main dialog and returns FALSE, so that the program ends with it.
    BOOL InitInstance() override;
};

// The one application object.
extern CMainApp theApp;
