#pragma once
// The text of a framework-made widget, whatever kind it is: a window's
// caption, an edit's contents, a button's or label's text, a group box's
// title. Used by CWnd and the dialog builder.

#include <QString>

class QLabel;
class QWidget;

// The widget's text as the window would report it: a multi-line edit's lines
// end in CR LF, a label keeps its '&' markers.
QString GetControlText(const QWidget* widget);

// Sets the widget's text; CR LF in a multi-line edit becomes one line break.
void SetControlText(QWidget* widget, const QString& text);

// The text a label shows for text with '&' markers: each "&&" is one '&', any
// other '&' marks the next character and is dropped.
QString StripMnemonicMarkers(const QString& text);

// Marks a label as one whose '&' is literal (SS_NOPREFIX).
void SetLabelNoPrefix(QLabel* label, bool noPrefix);
