/*
 * Maps code page numbers to byte rules and iconv names, and uses those rules to step through,
 * count and check text. A number passes through Resolve, which replaces CP_ACP with the process's
 * code page; LayoutOf then picks a byte layout and SequenceLength measures one character. The
 * process's code page is an atomic override or else a value computed once from the environment.
 * The UTF-16 and UTF-8 readers take no code page and advance the caller's position themselves.
 */
#include "platform/text/CodePage.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

namespace {

// How a code page builds its characters out of bytes.
enum class Layout {
    SingleByte,
    Utf8,
    Gbk,       // 936: lead 81-FE, trail 40-7E or 80-FE
    Gb18030,   // 54936: GBK's pairs plus four-byte sequences lead, 30-39, 81-FE, 30-39
    Big5,      // 950: lead 81-FE, trail 40-7E or A1-FE
    Uhc,       // 949: lead 81-FE, trail 41-5A, 61-7A or 81-FE
    ShiftJis,  // 932: lead 81-9F or E0-FC, trail 40-7E or 80-FC
    EucJp,     // 20932: 8E + one byte, A1-FE + one byte, 8F + two bytes
};

struct CodePageName {
    UINT codePage;
    const char* charset;
};

// Code pages whose iconv name is not simply "CP" followed by the number.
constexpr CodePageName kNamedCodePages[] = {
    {CP_UTF8, "UTF-8"},     {CP_GB18030, "GB18030"}, {20127, "ASCII"},      {20866, "KOI8-R"},
    {21866, "KOI8-U"},      {20932, "EUC-JP"},       {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},
};

// Code pages that are not narrow text (UTF-16, UTF-32, UTF-7).
constexpr UINT kNotNarrow[] = {1200, 1201, 12000, 12001, 65000};

struct CodeSetName {
    const char* name;  // upper case, without '-', '_' and '.'
    UINT codePage;
};

// Names are compared with NormalizeCodeSet's result, so an entry with a hyphen or a lower-case
// letter would never match: "ANSI_X3.4-1968" arrives as "ANSIX341968".
constexpr CodeSetName kCodeSets[] = {
    {"UTF8", CP_UTF8},    {"ANSIX341968", CP_UTF8},
    {"ASCII", CP_UTF8},   {"USASCII", CP_UTF8},
    {"GBK", 936},         {"GB2312", 936},
    {"EUCCN", 936},       {"GB18030", CP_GB18030},
    {"BIG5", 950},        {"BIG5HKSCS", 950},
    {"EUCKR", 949},       {"UHC", 949},
    {"SHIFTJIS", 932},    {"SJIS", 932},
    {"EUCJP", 20932},     {"KOI8R", 20866},
    {"KOI8U", 21866},     {"TIS620", 874},
    {"ISO88591", 28591},  {"ISO88592", 28592},
    {"ISO88593", 28593},  {"ISO88594", 28594},
    {"ISO88595", 28595},  {"ISO88596", 28596},
    {"ISO88597", 28597},  {"ISO88598", 28598},
    {"ISO88599", 28599},  {"ISO885913", 28603},
    {"ISO885915", 28605},
};

std::atomic<UINT> g_overrideCodePage{CP_ACP};

UINT CodePageOfEnvironment() {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) {
        return CP_UTF8;  // the environment names a locale that is not installed
    }
    const char* codeSet = nl_langinfo_l(CODESET, locale);
    // codeSet points into data owned by locale, so it must be turned into a number before
    // freelocale.
    UINT codePage = CodePageFromCodeSet(codeSet ? codeSet : "");
    freelocale(locale);
    return codePage;
}

UINT Resolve(UINT codePage) {
    return codePage == CP_ACP ? GetACP() : codePage;
}

Layout LayoutOf(UINT codePage) {
    switch (Resolve(codePage)) {
        case CP_UTF8:
            return Layout::Utf8;
        case 936:
            return Layout::Gbk;
        case CP_GB18030:
            return Layout::Gb18030;
        case 950:
            return Layout::Big5;
        case 949:
            return Layout::Uhc;
        case 932:
            return Layout::ShiftJis;
        case 20932:
            return Layout::EucJp;
        // Unknown numbers land here too, so their text is stepped through byte by byte.
        default:
            return Layout::SingleByte;
    }
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

bool IsLead(Layout layout, unsigned char c) {
    switch (layout) {
        case Layout::Gbk:
        case Layout::Gb18030:
        case Layout::Big5:
        case Layout::Uhc:
            return InRange(c, 0x81, 0xFE);
        case Layout::ShiftJis:
            return InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xFC);
        case Layout::EucJp:
            return c == 0x8E || c == 0x8F || InRange(c, 0xA1, 0xFE);
        case Layout::SingleByte:
        case Layout::Utf8:
            break;
    }
    return false;
}

// Whether c may follow lead as the second byte of a two-byte character.
bool IsTrail(Layout layout, unsigned char lead, unsigned char c) {
    // Some trail ranges overlap ASCII: 5C, the backslash, is a valid trail in GBK, Big5 and
    // Shift-JIS, so a search for it has to step by whole characters.
    switch (layout) {
        case Layout::Gbk:
        case Layout::Gb18030:
            return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFE);
        case Layout::Big5:
            return InRange(c, 0x40, 0x7E) || InRange(c, 0xA1, 0xFE);
        case Layout::Uhc:
            return InRange(c, 0x41, 0x5A) || InRange(c, 0x61, 0x7A) || InRange(c, 0x81, 0xFE);
        case Layout::ShiftJis:
            return InRange(c, 0x40, 0x7E) || InRange(c, 0x80, 0xFC);
        case Layout::EucJp:
            // 8E introduces a half-width katakana, whose byte stops at DF. SequenceLength settles
            // 8F before it calls this.
            return lead == 0x8E ? InRange(c, 0xA1, 0xDF) : InRange(c, 0xA1, 0xFE);
        case Layout::SingleByte:
        case Layout::Utf8:
            break;
    }
    return false;
}

bool IsContinuation(unsigned char c) {
    return InRange(c, 0x80, 0xBF);
}

// Length of the UTF-8 sequence at p: the whole sequence when it is well
// formed, else its longest well-formed beginning (at least the first byte).
// A byte is read only after every byte before it was found valid, so a NUL
// ends the scan before anything beyond it is touched.
std::size_t Utf8Length(const unsigned char* p, std::size_t avail) {
    unsigned char lead = p[0];
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    // C0 and C1 are left out because they could begin nothing but overlong forms; they take the
    // final branch and count as one byte.
    if (InRange(lead, 0xC2, 0xDF)) {
        need = 2;
    } else if (InRange(lead, 0xE0, 0xEF)) {
        need = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (InRange(lead, 0xF0, 0xF4)) {
        need = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 1;
    }
    std::size_t length = 1;
    if (length < avail && InRange(p[1], low, high)) {
        ++length;
        // E4 B8 41 stops at length 2, so the 41 is read next as a character of its own.
        while (length < need && length < avail && IsContinuation(p[length])) {
            ++length;
        }
    }
    return length;
}

std::size_t SequenceLength(Layout layout, const unsigned char* p, std::size_t avail) {
    if (layout == Layout::Utf8) {
        return Utf8Length(p, avail);
    }
    unsigned char lead = p[0];
    if (!IsLead(layout, lead) || avail < 2) {
        return 1;
    }
    // GBK trails begin at 40, so a digit in second place marks the four-byte form. 81 30 81 30
    // gives 4; 81 30 41 gives 1, and the scan goes on at the 30.
    if (layout == Layout::Gb18030 && InRange(p[1], 0x30, 0x39)) {
        if (avail >= 4 && InRange(p[2], 0x81, 0xFE) && InRange(p[3], 0x30, 0x39)) {
            return 4;
        }
        return 1;
    }
    // 8F must be settled here, since IsTrail would accept 8F B0 as a complete pair. 8F B0 41 gives
    // 1, not 2.
    if (layout == Layout::EucJp && lead == 0x8F) {
        if (avail >= 3 && InRange(p[1], 0xA1, 0xFE) && InRange(p[2], 0xA1, 0xFE)) {
            return 3;
        }
        return 1;
    }
    return IsTrail(layout, lead, p[1]) ? 2 : 1;
}

std::string NormalizeCodeSet(std::string_view codeSet) {
    std::string key;
    for (char c : codeSet) {
        if (c != '-' && c != '_' && c != '.') {
            // The inner cast is needed because toupper is undefined for a negative char other than
            // EOF.
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return key;
}

}  // namespace

UINT GetACP() {
    UINT overridden = g_overrideCodePage.load(std::memory_order_relaxed);
    if (overridden != CP_ACP) {
        return overridden;
    }
    // Computed once, on the first call without an override, even with several threads; later
    // changes to the environment have no effect.
    static const UINT s_localeCodePage = CodePageOfEnvironment();
    return s_localeCodePage;
}

// The result is a resolved number, so passing it back later sets a fixed override even where the
// locale had decided before. Passing CP_ACP drops the override.
UINT SetAnsiCodePage(UINT codePage) {
    UINT before = GetACP();
    g_overrideCodePage.store(codePage, std::memory_order_relaxed);
    return before;
}

UINT CodePageFromCodeSet(std::string_view codeSet) {
    std::string key = NormalizeCodeSet(codeSet);
    for (const CodeSetName& entry : kCodeSets) {
        if (key == entry.name) {
            return entry.codePage;
        }
    }
    // "CP1251", "CP936"... name their code page by number.
    if (key.size() > 2 && key.compare(0, 2, "CP") == 0) {
        UINT number = 0;
        auto [end, error] = std::from_chars(key.data() + 2, key.data() + key.size(), number);
        // The number must use up the whole key, so "CP1252X" falls back to UTF-8. Zero has to be
        // refused before IsValidCodePage, which would resolve CP_ACP through GetACP while GetACP
        // may still be initialising its static with this very result.
        if (error == std::errc() && end == key.data() + key.size() && number != CP_ACP &&
            IsValidCodePage(number)) {
            return number;
        }
    }
    return CP_UTF8;
}

std::string CodePageCharset(UINT codePage) {
    codePage = Resolve(codePage);
    for (UINT excluded : kNotNarrow) {
        if (codePage == excluded) {
            return std::string();
        }
    }
    for (const CodePageName& entry : kNamedCodePages) {
        if (entry.codePage == codePage) {
            return entry.charset;
        }
    }
    // The name is built without asking iconv whether it exists; IsValidCodePage does that.
    return "CP" + std::to_string(codePage);
}

BOOL IsValidCodePage(UINT codePage) {
    std::string charset = CodePageCharset(codePage);
    if (charset.empty()) {
        return FALSE;
    }
    iconv_t descriptor = iconv_open("UTF-8", charset.c_str());
    if (descriptor == reinterpret_cast<iconv_t>(-1)) {
        return FALSE;
    }
    iconv_close(descriptor);
    return TRUE;
}

// Judges one byte without its surroundings: 81 can be a lead or a trail in GBK, so the answer is
// useful just for a byte known to start a character.
BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c) {
    return IsLead(LayoutOf(codePage), c) ? TRUE : FALSE;
}

const char* CharNextExA(UINT codePage, const char* p) {
    if (p == nullptr || *p == '\0') {
        return p;
    }
    // The string runs on to its NUL, which no rule accepts inside a
    // character, so the scan never reads past it.
    auto bytes = reinterpret_cast<const unsigned char*>(p);
    return p + SequenceLength(LayoutOf(codePage), bytes, std::numeric_limits<std::size_t>::max());
}

std::size_t CharLengthAt(UINT codePage, std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return 1;  // past the end: still a step forward, so no scan can stall
    }
    auto bytes = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    // With the rest of the text as the limit, pos plus the result never passes the end.
    return SequenceLength(LayoutOf(codePage), bytes, text.size() - pos);
}

// pos must be below text.size(), as the first unit is read without a check. It moves even past a
// lone surrogate, so a loop cannot stall on bad text.
bool NextCodePoint(std::u16string_view text, std::size_t& pos, char32_t& codePoint) {
    const char16_t unit = text[pos++];
    if (unit < 0xD800 || unit > 0xDFFF) {
        codePoint = unit;
        return true;
    }
    if (unit <= 0xDBFF && pos < text.size() && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
        // Each half carries ten bits. In hexadecimal, D83D DE00 gives 10000 + F400 + 200 = 1F600.
        codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(text[pos]) - 0xDC00);
        ++pos;
        return true;
    }
    codePoint = unit;
    return false;
}

std::size_t CountCharacters(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        char32_t c;
        (void)NextCodePoint(text, pos, c);
    }
    return count;
}

// Checks nothing: C3 A9 gives 1, while a stray 80 gives 0, though CharLengthAt would step over it
// as one character.
std::size_t CountUtf8Characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

// Unlike Utf8Length, which measures the usable part of a damaged sequence, this takes a whole
// sequence or none. After a false result the caller must stop or move pos itself, or it would read
// the same byte again.
bool NextUtf8CodePoint(std::string_view text, std::size_t& pos, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        codePoint = lead;
        ++pos;
        return true;
    }
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return false;
    }
    if (length > text.size() - pos) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if (!IsContinuation(next)) {
            return false;
        }
        // Each continuation byte adds six bits: E4 BD A0 goes from 4 to 13D to 4F60.
        value = (value << 6) | (next & 0x3F);
    }
    // The loop accepts any continuation byte, so bad values show up here: E0 80 80 gives 0, F4 90
    // 80 80 gives 110000 hex. Two-byte forms need no test because C2 is the lowest lead allowed.
    if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
        return false;
    }
    codePoint = value;
    pos += length;
    return true;
}

bool IsUtf8(std::string_view text) {
    char32_t codePoint = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (!NextUtf8CodePoint(text, pos, codePoint)) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Low byte first: 4F60 gives 60 4F.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::u16string WidenAscii(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) {
        // Going through unsigned char avoids sign extension: byte E9 becomes 00E9, where a signed
        // char would give FFE9.
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

std::string CodePointName(char32_t codePoint) {
    // Holds "U+", up to eight digits and the NUL. Four digits are a minimum, so 1F600 prints as
    // "U+1F600".
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}
