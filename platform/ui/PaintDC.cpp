#include "platform/ui/PaintDC.h"

#include <QIcon>
#include <QPainter>
#include <QWidget>

#include "platform/ui/Wnd.h"

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (m_hDC == nullptr || !m_hDC->isActive() || hIcon == nullptr) {
        return FALSE;
    }
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    hIcon->paint(m_hDC, QRect(x, y, cx, cy));
    return TRUE;
}

CPaintDC::CPaintDC(CWnd* pWnd) {
    QWidget* widget = pWnd ? pWnd->GetSafeHwnd() : nullptr;
    // Painting a widget is allowed only inside its paint event; elsewhere
    // there is nothing to draw on and the context stays empty.
    if (widget != nullptr && widget->testAttribute(Qt::WA_WState_InPaintEvent)) {
        m_painter = std::make_unique<QPainter>(widget);
        m_hDC = m_painter.get();
    }
}

CPaintDC::~CPaintDC() = default;
