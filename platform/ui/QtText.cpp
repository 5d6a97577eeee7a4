/*
 * Converts text between QString and the narrow encodings, with a UTF-16 string as the step between
 * ANSI and Qt.
 */
#include "platform/ui/QtText.h"

#include "platform/text/CodePage.h"

QString AnsiToQString(std::string_view ansi) {
    return QString::fromStdU16String(AnsiToUtf16(ansi));
}

std::string QStringToAnsi(const QString& text) {
    return Utf16ToAnsi(text.toStdU16String());
}

QString Utf8ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
