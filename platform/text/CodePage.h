#pragma once
// Narrow text in numbered code pages (65001 UTF-8, 936 GBK, 54936 GB18030...):
// which code page the process runs in, how to step over whole characters of
// a multibyte code page, conversions between narrow text, UTF-16 and UTF-8,
// and the few things done to UTF-16 text by its code units.
//
// The process's ANSI code page is the code set of the locale that the
// environment names (LC_ALL, then LC_CTYPE, then LANG), looked up on first use
// with newlocale/nl_langinfo_l. That answer does not depend on whether or when
// the program calls setlocale, and it is never changed by a later setlocale.
// A plain ASCII locale ("C", "POSIX", LANG unset), a locale that is not
// installed and an unknown code set all count as UTF-8: file names on Linux
// are UTF-8.
//
// Every scanning helper takes the code page as a parameter, so the
// double-byte rules can be exercised with CP936 on a UTF-8 machine. All
// functions are safe to call from several threads at once; conversions open
// their own iconv descriptor for each call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/WinTypes.h"

constexpr UINT CP_ACP = 0;       // the process's ANSI code page
constexpr UINT CP_UTF8 = 65001;  // UTF-8
constexpr UINT CP_GBK = 936;     // Simplified Chinese GBK
constexpr UINT CP_GB18030 = 54936;

// System error codes that the checked conversions give back.
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// The ANSI code page of the process; never CP_ACP.
UINT GetACP();

// Makes codePage the process's ANSI code page from now on (CP_ACP restores
// the locale's) and returns the one in force before. Meant for tests and for
// programs that must run in one code page whatever the locale says.
UINT SetAnsiCodePage(UINT codePage);

// The code page number for a code-set name as nl_langinfo(CODESET)
// gives it ("UTF-8", "GBK", "GB18030", "ISO-8859-1", "ANSI_X3.4-1968"...).
// ASCII and unknown names give CP_UTF8.
UINT CodePageFromCodeSet(std::string_view codeSet);

// The iconv name of a code page ("CP936", "GB18030", "UTF-8"...); empty for
// a code page that has no narrow form here. CP_ACP names the process's one.
std::string CodePageCharset(UINT codePage);

// TRUE when the code page is known and iconv can convert it.
BOOL IsValidCodePage(UINT codePage);

// TRUE when c is a lead byte of a double-byte character in the code page
// (for GB18030 also of a four-byte one). UTF-8 and single-byte code pages
// have no lead bytes.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c);

// Points past the character that starts at p: a lead byte together with its
// trail byte, a whole UTF-8 or GB18030 sequence, else one byte. A lead byte
// whose next byte cannot be its trail (a NUL included) is a character of its
// own. At the terminating NUL it returns p itself.
const char* CharNextExA(UINT codePage, const char* p);

// The length in bytes (at least 1) of the character of text that starts at
// pos, by the same rules as CharNextExA but bounded by the end of text, so
// it also serves texts with embedded NUL bytes. At or past the end it gives 1
// and reads nothing.
std::size_t CharLengthAt(UINT codePage, std::string_view text, std::size_t pos);

// Narrow text to UTF-16. Input that cannot be converted (an invalid or
// unassigned sequence, a sequence cut off at the end) becomes one U+FFFD for
// each malformed character; an unknown code page gives empty text.
std::u16string AnsiToUtf16(std::string_view text, UINT codePage = CP_ACP);

// UTF-16 to narrow text. A character the code page lacks, and a lone
// surrogate, become '?'; an unknown code page gives empty text.
std::string Utf16ToAnsi(std::u16string_view text, UINT codePage = CP_ACP);

// Checked narrow-to-UTF-16 conversion. On failure out is empty and
// win32Error is ERROR_NO_UNICODE_TRANSLATION for input that is not valid text
// in the code page, ERROR_INVALID_PARAMETER for an unknown code page.
[[nodiscard]] bool MultiByteToUtf16(UINT codePage, std::string_view in, std::u16string& out,
                                    DWORD& win32Error);

// Checked UTF-16-to-narrow conversion. A lone surrogate and a character that
// the code page cannot hold both fail with ERROR_NO_UNICODE_TRANSLATION; an
// unknown code page with ERROR_INVALID_PARAMETER. On failure out is empty.
[[nodiscard]] bool Utf16ToMultiByte(UINT codePage, std::u16string_view in, std::string& out,
                                    DWORD& win32Error);

// UTF-8 (the program's literal texts) to narrow text in the code page; the
// identity when that is UTF-8. What cannot be converted becomes '?'.
std::string Utf8ToAnsi(std::string_view utf8, UINT codePage = CP_ACP);

// Narrow text in the code page to UTF-8; the identity when that is UTF-8.
// Malformed characters become U+FFFD.
std::string AnsiToUtf8(std::string_view ansi, UINT codePage = CP_ACP);

// UTF-16 text by its code units, as texts cross the object layer and as the
// header is written.

// Reads the code point at pos and advances pos past it. A lone surrogate is
// returned as itself (0xD800..0xDFFF) with the result false.
bool NextCodePoint(std::u16string_view text, std::size_t& pos, char32_t& codePoint);

// The number of characters (code points; a lone surrogate counts as one).
std::size_t CountCharacters(std::u16string_view text);

// The number of characters of UTF-8 text (bytes that do not continue a
// sequence).
std::size_t CountUtf8Characters(std::string_view text);

// Reads the UTF-8 sequence at pos (below text.size()) and advances pos past
// it. False, pos and codePoint untouched, where the bytes at pos are no
// whole, well-formed sequence: a stray continuation byte, a cut sequence, an
// overlong form, a surrogate or a value above U+10FFFF.
[[nodiscard]] bool NextUtf8CodePoint(std::string_view text, std::size_t& pos, char32_t& codePoint);

// Whether text is valid UTF-8 by NextUtf8CodePoint's rules.
[[nodiscard]] bool IsUtf8(std::string_view text);

// The UTF-16LE bytes of the text, whatever the machine's byte order.
std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text);

// ASCII text widened to UTF-16 (each byte one code unit).
std::u16string WidenAscii(std::string_view text);

// "U+0001"-style name of a code point, for messages.
std::string CodePointName(char32_t codePoint);
