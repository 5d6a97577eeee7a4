#pragma once
// The QDialog under a CDialog: turns the window's Qt events into the
// dialog's messages. Internal to the framework.

#include <QDialog>

class CDialog;

class CDialogWidget : public QDialog {
public:
    CDialogWidget(CDialog& dialog, QWidget* parent, Qt::WindowFlags flags);

    // Esc: IDCANCEL.
    void reject() override;

    // Shows the system menu at globalPos.
    void ShowSystemMenu(const QPoint& globalPos);

protected:
    // Enter without a default push button sends IDOK, as a dialog does.
    void keyPressEvent(QKeyEvent* event) override;
    // The close box (or the window manager's close): SC_CLOSE.
    void closeEvent(QCloseEvent* event) override;
    // WM_PAINT, after Qt has drawn the background.
    void paintEvent(QPaintEvent* event) override;
    // A right click on the dialog opens the system menu.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CDialog& m_dialog;
};
