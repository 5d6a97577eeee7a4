/*
 * Passes what Qt reports to the window on to the CDialog as WM_COMMAND, WM_SYSCOMMAND and
 * WM_PAINT, so that the dialog and not QDialog decides what happens. Calls into the dialog go
 * through AfxGuardedCall, because an exception must not unwind through Qt's event handling. The
 * dialog is held by reference and has to stay alive while events can arrive.
 */
#include "platform/ui/DialogWidget.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>

#include "platform/ui/Dialog.h"
#include "platform/ui/GuardedCall.h"
#include "platform/ui/Menu.h"

CDialogWidget::CDialogWidget(CDialog& dialog, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_dialog(dialog) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(shortcut, &QShortcut::activated, this,
            [this] { ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
}

void CDialogWidget::reject() {
    // QDialog::reject is not called, so the window stays open unless the handling of IDCANCEL
    // closes it.
    AfxGuardedCall(
        [this] { m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
}

void CDialogWidget::ShowSystemMenu(const QPoint& globalPos) {
    // Stays null if GetSystemMenu throws, and then no menu is shown.
    CMenu* pMenu = nullptr;
    AfxGuardedCall([&] { pMenu = m_dialog.GetSystemMenu(FALSE); });
    if (pMenu != nullptr && pMenu->GetSafeHmenu() != nullptr) {
        pMenu->GetSafeHmenu()->popup(globalPos);
    }
}

void CDialogWidget::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        bool hasDefault = false;
        for (QPushButton* button : findChildren<QPushButton*>()) {
            if (button->isDefault() && button->isVisible()) {
                hasDefault = true;
                break;
            }
        }
        // With a visible default button the key goes on to QDialog, which clicks that button if it
        // is enabled.
        if (!hasDefault) {
            AfxGuardedCall(
                [this] { m_dialog.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); });
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CDialogWidget::closeEvent(QCloseEvent* event) {
    // The dialog decides: the default processing of SC_CLOSE ends it with
    // IDCANCEL, which hides the window; a handler may also keep it open.
    event->ignore();
    AfxGuardedCall([this] { m_dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); });
}

void CDialogWidget::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // Must be sent within this event: CPaintDC makes a painter only while the widget is being
    // painted.
    AfxGuardedCall([this] { m_dialog.SendMessage(WM_PAINT); });
}

void CDialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    ShowSystemMenu(event->globalPos());
}
