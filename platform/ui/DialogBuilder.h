#pragma once
// Builds a dialog's window and controls from its template. Internal to the
// framework (CDialog::DoModal).

#include <QFont>

#include "platform/uicore/DialogUnits.h"
#include "res/DialogTemplate.h"

class CDialog;
class CWnd;
class QWidget;

class CDialogBuilder {
public:
    CDialogBuilder(CDialog& dialog, const DialogTemplate& dialogTemplate);

    // Makes the dialog's window (owned by owner, which may be nullptr) with
    // all its controls, attached to the dialog; returns the window.
    QWidget* Build(QWidget* owner);

    // The font a template names: "MS Shell Dlg" (and "MS Shell Dlg 2") is a
    // CJK-capable sans-serif here, WenQuanYi Micro Hei when it is installed.
    static QFont TemplateFont(const char* fontName, int pointSize);

    // The base units of a font, from its metrics.
    static CDialogBaseUnits BaseUnitsOf(const QFont& font);

private:
    QWidget* CreateControl(const DialogItemTemplate& item, int index, QWidget* parent);
    void AttachControl(QWidget* widget, const DialogItemTemplate& item);
    void SetUpLabelMnemonics();

    CDialog& m_dialog;
    const DialogTemplate& m_template;
    CDialogBaseUnits m_units{0, 0};
};
