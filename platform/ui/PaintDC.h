#pragma once
// Device contexts: what a WM_PAINT handler draws with.

#include <memory>

#include "platform/text/WinTypes.h"
#include "platform/ui/Icon.h"

class CWnd;
class QPainter;

// A device context's handle: the painter drawing on the window.
using HDC = QPainter*;

class CDC {
public:
    virtual ~CDC() = default;

    // The handle, or nullptr when nothing can be drawn.
    HDC GetSafeHdc() const { return m_hDC; }

    // Draws the icon at (x, y) at the system's large-icon size.
    BOOL DrawIcon(int x, int y, HICON hIcon);

protected:
    HDC m_hDC = nullptr;
};

// The device context of one WM_PAINT: valid only while the window is being
// painted (inside the OnPaint that the framework calls for a paint event);
// elsewhere it draws nothing.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

private:
    std::unique_ptr<QPainter> m_painter;
};
