#pragma once
// Text at the Qt boundary: the system's narrow text is in the ANSI code page,
// template texts and the program's literals are UTF-8, Qt holds UTF-16.

#include <QString>
#include <string>
#include <string_view>

// Narrow ANSI text to a QString.
QString AnsiToQString(std::string_view ansi);

// A QString to narrow ANSI text (characters the code page lacks become '?').
std::string QStringToAnsi(const QString& text);

// UTF-8 text (a template's or a literal) to a QString.
QString Utf8ToQString(std::string_view utf8);
