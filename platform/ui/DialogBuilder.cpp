/*
 * Turns a dialog template into Qt widgets and ties them to the CDialog. Build makes the window and
 * settles its font, because the base units that scale positions and sizes come from that font, and
 * then makes one control per template item, in order. Each control gets a CWnd in the dialog's
 * m_controls at the same position as its item, which the label pass at the end depends on. Button
 * clicks return to the dialog as WM_COMMAND messages.
 */
#include "platform/ui/DialogBuilder.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <vector>

#include "platform/ui/ControlText.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogWidget.h"
#include "platform/ui/GuardedCall.h"
#include "platform/ui/QtText.h"

namespace {

constexpr const char* kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* kCjkSansSerif = "WenQuanYi Micro Hei";

// The index counts every template item, not just those without an identifier, so a label that is
// third in the template is "IDC_STATIC_2".
QString ControlName(const DialogItemTemplate& item, int index) {
    if (item.id == IDC_STATIC) {
        return QStringLiteral("IDC_STATIC_%1").arg(index);
    }
    return QStringLiteral("IDC_%1").arg(item.id);
}

bool IsTabStop(const DialogItemTemplate& item) {
    return (item.style & WS_TABSTOP) != 0;
}

bool IsLabel(const DialogItemTemplate& item) {
    return item.cls == ControlClass::Static && (item.style & SS_TYPEMASK) != SS_ICON;
}

// Whether a label's text has a mnemonic marker: an '&' that is not half of "&&".
bool HasMnemonic(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            // "&Width" gives true here. In "R&&D" the second '&' fails the test and the step below
            // skips it, so it is not taken for a marker of the 'D'.
            if (i + 1 < text.size() && text[i + 1] != u'&') {
                return true;
            }
            ++i;
        }
    }
    return false;
}

}  // namespace

CDialogBuilder::CDialogBuilder(CDialog& dialog, const DialogTemplate& dialogTemplate)
    : m_dialog(dialog), m_template(dialogTemplate) {}

QFont CDialogBuilder::TemplateFont(const char* fontName, int pointSize) {
    QString family = Utf8ToQString(fontName ? fontName : "");
    if (family.isEmpty() || family == QStringLiteral("MS Shell Dlg") ||
        family == QStringLiteral("MS Shell Dlg 2")) {
        family = QFontDatabase::hasFamily(QString::fromLatin1(kCjkSansSerif))
                     ? QString::fromLatin1(kCjkSansSerif)
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    if (pointSize > 0) {
        font.setPointSize(pointSize);
    }
    return font;
}

CDialogBaseUnits CDialogBuilder::BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    return BaseUnitsFromMetrics(metrics.horizontalAdvance(QString::fromLatin1(kLetters)),
                                metrics.height());
}

QWidget* CDialogBuilder::Build(QWidget* owner) {
    const DWORD style = m_template.style;
    Qt::WindowFlags flags = (m_template.exStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog;
    // This hint turns off Qt's default decorations, so each part of the title bar has to be asked
    // for below.
    flags |= Qt::CustomizeWindowHint;
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole mask
    // keeps a window that has just a border from getting a title bar.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    } else {
        flags |= Qt::FramelessWindowHint;
    }
    if (style & WS_SYSMENU) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // On a window these two bits are the minimise and maximise boxes.
        if (style & WS_MINIMIZEBOX) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        if (style & WS_MAXIMIZEBOX) {
            flags |= Qt::WindowMaximizeButtonHint;
        }
    }

    auto* widget = new CDialogWidget(m_dialog, owner, flags);
    widget->setObjectName(QStringLiteral("IDD_%1").arg(m_template.id));
    const QFont font = TemplateFont(m_template.fontName, m_template.pointSize);
    // Set before the children are made; they inherit the window's font, so their text matches the
    // units measured from it.
    widget->setFont(font);
    m_units = BaseUnitsOf(font);
    m_dialog.m_baseUnits = m_units;
    widget->setWindowTitle(Utf8ToQString(m_template.caption ? m_template.caption : ""));
    widget->setFixedSize(DialogUnitsToPixelsX(m_template.cx, m_units),
                         DialogUnitsToPixelsY(m_template.cy, m_units));
    widget->setSizeGripEnabled(false);
    m_dialog.Attach(widget, 0, style);

    QWidget* previousTabStop = nullptr;
    int index = 0;
    for (const DialogItemTemplate& item : m_template.items) {
        QWidget* control = CreateControl(item, index, widget);
        AttachControl(control, item);
        if (IsTabStop(item)) {
            if (previousTabStop != nullptr) {
                // Links neighbouring tab stops in pairs, in template order. For an edit, a label
                // and a button, where the label is no tab stop, the one call made is for the edit
                // and the button.
                QWidget::setTabOrder(previousTabStop, control);
            }
            previousTabStop = control;
        }
        ++index;
    }
    // Comes last, because a label's buddy is a control later in the template and must exist by
    // then.
    SetUpLabelMnemonics();
    return widget;
}

QWidget* CDialogBuilder::CreateControl(const DialogItemTemplate& item, int index, QWidget* parent) {
    const QString text = Utf8ToQString(item.text ? item.text : "");
    const DWORD style = item.style;
    // A control that is no tab stop can still take the focus by a click, but Tab passes it by.
    const Qt::FocusPolicy focus = IsTabStop(item) ? Qt::StrongFocus : Qt::ClickFocus;
    QWidget* control = nullptr;
    QRect geometry(DialogUnitsToPixelsX(item.x, m_units), DialogUnitsToPixelsY(item.y, m_units),
                   DialogUnitsToPixelsX(item.cx, m_units), DialogUnitsToPixelsY(item.cy, m_units));

    switch (item.cls) {
        case ControlClass::Button:
            if ((style & BS_TYPEMASK) == BS_GROUPBOX) {
                auto* box = new QGroupBox(text, parent);
                box->setFocusPolicy(Qt::NoFocus);
                control = box;
            } else {
                auto* button = new QPushButton(text, parent);
                button->setAutoDefault(true);
                button->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
                button->setFocusPolicy(focus);
                control = button;
            }
            break;
        case ControlClass::Edit:
            if (style & ES_MULTILINE) {
                auto* edit = new QPlainTextEdit(parent);
                // Lines wrap at the edge unless the edit scrolls sideways.
                const bool wraps = (style & (ES_AUTOHSCROLL | WS_HSCROLL)) == 0;
                edit->setLineWrapMode(wraps ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
                edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                      : Qt::ScrollBarAlwaysOff);
                edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                        : Qt::ScrollBarAlwaysOff);
                edit->setTabChangesFocus(true);
                if (style & ES_READONLY) {
                    edit->setReadOnly(true);
                    // Must follow setReadOnly, which sets interaction flags of its own. The
                    // keyboard flag lets the user select text without a mouse.
                    edit->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                                  Qt::TextSelectableByKeyboard);
                }
                if ((style & WS_BORDER) == 0) {
                    edit->setFrameShape(QFrame::NoFrame);
                }
                edit->setPlainText(text);
                edit->setFocusPolicy(focus);
                control = edit;
            } else {
                auto* edit = new QLineEdit(text, parent);
                edit->setReadOnly((style & ES_READONLY) != 0);
                edit->setFrame((style & WS_BORDER) != 0);
                edit->setFocusPolicy(focus);
                control = edit;
            }
            break;
        case ControlClass::Static:
            if ((style & SS_TYPEMASK) == SS_ICON) {
                auto* label = new QLabel(parent);
                // An icon control takes the size of the icon, not the template's.
                const int cx = GetSystemMetrics(SM_CXICON);
                const int cy = GetSystemMetrics(SM_CYICON);
                if (HICON hIcon = LoadIconResource(item.iconId)) {
                    label->setPixmap(hIcon->pixmap(cx, cy));
                }
                geometry.setSize(QSize(cx, cy));
                control = label;
            } else {
                auto* label = new QLabel(parent);
                label->setTextFormat(Qt::PlainText);
                label->setWordWrap(true);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                label->setMargin(0);
                label->setIndent(0);
                // Must come before SetControlText, which reads this setting when it chooses the
                // text to show.
                SetLabelNoPrefix(label, (style & SS_NOPREFIX) != 0);
                SetControlText(label, text);
                control = label;
            }
            control->setFocusPolicy(Qt::NoFocus);
            break;
    }

    control->setObjectName(ControlName(item, index));
    control->setGeometry(geometry);
    if (style & WS_DISABLED) {
        control->setEnabled(false);
    }
    if ((style & WS_VISIBLE) == 0) {
        // An explicit hide is needed, as Qt shows a window's other children along with it.
        control->hide();
    }
    if (qobject_cast<QGroupBox*>(control) != nullptr) {
        // A group box frames the controls laid over it.
        control->lower();
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        CDialog* pDialog = &m_dialog;
        const int id = item.id;
        // The button is also the connection's context, so the connection ends with the button. The
        // lambda holds the dialog's address and the identifier by value, and nothing of the
        // builder, which is a local of DoModal. The identifier travels in the low word and
        // BN_CLICKED in the high word.
        QObject::connect(button, &QPushButton::clicked, button, [pDialog, id, button] {
            AfxGuardedCall([&] {
                pDialog->SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED),
                                     reinterpret_cast<LPARAM>(button));
            });
        });
    }
    return control;
}

// m_controls owns the CWnd objects, while the widgets belong to their Qt parent. Exactly one entry
// is added per item, even for labels and icons, to keep the positions equal.
void CDialogBuilder::AttachControl(QWidget* widget, const DialogItemTemplate& item) {
    auto pControl = std::make_unique<CWnd>();
    pControl->Attach(widget, item.id, item.style);
    m_dialog.m_controls.push_back(std::move(pControl));
}

void CDialogBuilder::SetUpLabelMnemonics() {
    // A label's mnemonic moves the focus to the next tab stop after it.
    const auto& controls = m_dialog.m_controls;
    const std::size_t count = controls.size();
    for (std::size_t i = 0; i < count; ++i) {
        // One index serves both lists, so m_controls must hold this template's controls with
        // nothing before them.
        const DialogItemTemplate& item = m_template.items[i];
        if (!IsLabel(item) || (item.style & SS_NOPREFIX) != 0) {
            continue;
        }
        auto* label = qobject_cast<QLabel*>(controls[i]->GetSafeHwnd());
        // This is the text as set, with its markers, although the label shows it without them so
        // far.
        const QString text = GetControlText(label);
        if (label == nullptr || !HasMnemonic(text)) {
            continue;
        }
        for (std::size_t j = i + 1; j < count; ++j) {
            if (IsTabStop(m_template.items[j])) {
                label->setBuddy(controls[j]->GetSafeHwnd());
                // Set again now that there is a buddy: "&Width:" was first shown as "Width:", and
                // from here on Qt gets the marker and lets Alt+W move the focus to the buddy. A
                // label with no tab stop after it never gets here and keeps its stripped text.
                SetControlText(label, text);
                break;
            }
        }
    }
}
