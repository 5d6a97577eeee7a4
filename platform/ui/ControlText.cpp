#include "platform/ui/ControlText.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVariant>

namespace {

// Dynamic properties of a label: the text as set, with its '&' markers, and
// whether those are literal.
constexpr const char* kRawTextProperty = "pravolyRawText";
constexpr const char* kNoPrefixProperty = "pravolyNoPrefix";

void ShowLabelText(QLabel* label, const QString& raw) {
    label->setProperty(kRawTextProperty, raw);
    // A label whose '&' are literal shows them as they stand; with a buddy
    // Qt reads the markers itself, as a mnemonic.
    if (label->property(kNoPrefixProperty).toBool() || label->buddy() != nullptr) {
        label->setText(raw);
    } else {
        label->setText(StripMnemonicMarkers(raw));
    }
}

}  // namespace

// Works from left to right and takes "&&" as a pair, so "R&&D &Width" gives "R&D Width". An '&' at
// the very end is dropped.
QString StripMnemonicMarkers(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                shown += u'&';
                ++i;
            }
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// Only records the choice; the text on show changes at the next SetControlText.
void SetLabelNoPrefix(QLabel* label, bool noPrefix) {
    label->setProperty(kNoPrefixProperty, noPrefix);
}

QString GetControlText(const QWidget* widget) {
    if (widget == nullptr) {
        return {};
    }
    // Tested before the kinds below, so a top-level widget of whatever class gives its caption.
    if (widget->isWindow()) {
        return widget->windowTitle();
    }
    if (auto edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto edit = qobject_cast<const QPlainTextEdit*>(widget)) {
        QString text = edit->toPlainText();
        text.replace(u'\n', QStringLiteral("\r\n"));
        return text;
    }
    if (auto label = qobject_cast<const QLabel*>(widget)) {
        const QVariant raw = label->property(kRawTextProperty);
        return raw.isValid() ? raw.toString() : label->text();
    }
    if (auto box = qobject_cast<const QGroupBox*>(widget)) {
        return box->title();
    }
    if (auto button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    return {};
}

void SetControlText(QWidget* widget, const QString& text) {
    if (widget == nullptr) {
        return;
    }
    if (widget->isWindow()) {
        widget->setWindowTitle(text);
    } else if (auto edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(text);
    } else if (auto edit = qobject_cast<QPlainTextEdit*>(widget)) {
        QString lines = text;
        lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        edit->setPlainText(lines);
    } else if (auto label = qobject_cast<QLabel*>(widget)) {
        ShowLabelText(label, text);
    } else if (auto box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(text);
    } else if (auto button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    }
}
