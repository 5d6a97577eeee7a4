// Conversions between narrow text, UTF-16 and UTF-8 through glibc iconv.
// Each conversion opens and closes its own descriptor, so no iconv state is
// ever shared between threads.

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/text/CodePage.h"

namespace {

// The byte order is spelled out because plain "UTF-16" would make iconv write a byte order mark
// into its output.
const char* const kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
const char* const kUtf8 = "UTF-8";

enum class Outcome { Done, UnknownCharset, BadInput };

// What to do at a sequence that iconv cannot convert: how many input bytes
// to pass over (0 stops the conversion with BadInput) and the text to put
// into the output instead (already in the target charset).
struct Repair {
    // Counted in input bytes, also when the input is UTF-16, so one code unit is 2.
    std::size_t skip;
    std::string_view replacement;
};

// Closes an iconv descriptor when the conversion leaves its scope.
class CIconv {
public:
    CIconv(const char* to, const char* from) : m_descriptor(iconv_open(to, from)) {}
    ~CIconv() {
        if (IsOpen()) {
            iconv_close(m_descriptor);
        }
    }
    // A copy would hold the same descriptor and close it a second time.
    CIconv(const CIconv&) = delete;
    CIconv& operator=(const CIconv&) = delete;

    // iconv_open signals failure with the value -1 cast to iconv_t, not with a null pointer.
    bool IsOpen() const { return m_descriptor != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_descriptor; }

private:
    iconv_t m_descriptor;
};

// Converts input from one charset to another into out (raw bytes). At each
// sequence that cannot be converted, repair(offset) decides.
template <typename RepairFn>
Outcome Convert(const std::string& to, const std::string& from, std::string_view input,
                std::string& out, RepairFn repair) {
    // Emptied before the charset checks, so callers that ignore the outcome still get empty text
    // for an unknown code page.
    out.clear();
    if (to.empty() || from.empty()) {
        return Outcome::UnknownCharset;
    }
    CIconv converter(to.c_str(), from.c_str());
    if (!converter.IsOpen()) {
        return Outcome::UnknownCharset;
    }
    // Only a first guess: ASCII to UTF-16 needs exactly twice the input, and the extra 16 bytes
    // give empty input a buffer that doubling can enlarge. Longer results grow it in the loop.
    out.resize(input.size() * 2 + 16);
    std::size_t used = 0;
    // iconv takes a non-const pointer but only advances it; the input bytes are not written.
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    bool flushing = false;
    for (;;) {
        // After a repair the buffer ends exactly at used, so room is made here. Doubling needs a
        // size above zero, which holds as long as a repair's replacement is not empty.
        if (out.size() - used < 16) {
            out.resize(out.size() * 2);
        }
        char* outPointer = out.data() + used;
        std::size_t outLeft = out.size() - used;
        // Once the input is used up, a last call with null input writes out whatever the converter
        // still holds back.
        std::size_t result = flushing
                                 ? iconv(converter.Get(), nullptr, nullptr, &outPointer, &outLeft)
                                 : iconv(converter.Get(), &in, &inLeft, &outPointer, &outLeft);
        // Saved at once, before a later library call can overwrite errno.
        int error = errno;
        // Counted on failure too, since iconv keeps what it converted before it stopped and moves
        // both pointers past it.
        used = out.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing) {
                break;
            }
            flushing = inLeft == 0;
            continue;
        }
        // The input pointer already stands at the first unconverted character, so the next round
        // resumes there with more room.
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ is an invalid or unconvertible sequence and EINVAL one cut off at the end of the
        // input; both go to repair, anything else ends the conversion.
        if (error != EILSEQ && error != EINVAL) {
            out.clear();
            return Outcome::BadInput;
        }
        Repair fix = repair(static_cast<std::size_t>(in - input.data()));
        if (fix.skip == 0) {
            out.clear();
            return Outcome::BadInput;
        }
        // The spare room is cut off first, otherwise the replacement would land behind unused
        // bytes.
        out.resize(used);
        out.append(fix.replacement);
        used = out.size();
        // A repair may ask for more than is left; without the limit inLeft would wrap around to a
        // huge count.
        fix.skip = std::min(fix.skip, inLeft);
        in += fix.skip;
        inLeft -= fix.skip;
        // Puts the converter back into its initial state, so the text after the bad sequence is
        // read afresh.
        iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return Outcome::Done;
}

// A view of the same memory, valid only as long as the text it was made from.
std::string_view AsBytes(std::u16string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

// Copies whole code units in native byte order; an odd last byte is dropped, so 5 bytes give 2
// units.
std::u16string FromBytes(const std::string& bytes) {
    std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
    return text;
}

// Bytes of one malformed UTF-16 character at a byte offset: a surrogate pair
// that the target cannot hold counts as one character.
std::size_t Utf16CharBytes(std::u16string_view text, std::size_t byteOffset) {
    // For D83D DE00 at byte offset 6, index is 3 and both halves are found, so 4 bytes are skipped
    // and one replacement is written instead of two.
    std::size_t index = byteOffset / sizeof(char16_t);
    if (index + 1 < text.size() && text[index] >= 0xD800 && text[index] <= 0xDBFF &&
        text[index + 1] >= 0xDC00 && text[index + 1] <= 0xDFFF) {
        return 2 * sizeof(char16_t);
    }
    return sizeof(char16_t);
}

const std::u16string_view kReplacementUtf16 = u"\uFFFD";
const std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

std::string_view ReplacementUtf16Bytes() {
    return AsBytes(kReplacementUtf16);
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view text, UINT codePage) {
    std::string bytes;
    // The view captured here is the one being converted, so the offset from Convert indexes it
    // directly.
    Convert(kUtf16, CodePageCharset(codePage), text, bytes, [&](std::size_t offset) {
        return Repair{CharLengthAt(codePage, text, offset), ReplacementUtf16Bytes()};
    });
    return FromBytes(bytes);
}

std::string Utf16ToAnsi(std::u16string_view text, UINT codePage) {
    std::string out;
    Convert(CodePageCharset(codePage), kUtf16, AsBytes(text), out, [&](std::size_t offset) {
        return Repair{Utf16CharBytes(text, offset), "?"};
    });
    return out;
}

bool MultiByteToUtf16(UINT codePage, std::string_view in, std::u16string& out, DWORD& win32Error) {
    std::string bytes;
    // A skip of 0 makes Convert stop at the first bad sequence instead of replacing it.
    Outcome outcome = Convert(kUtf16, CodePageCharset(codePage), in, bytes, [](std::size_t) {
        return Repair{0, {}};
    });
    out = FromBytes(bytes);
    if (outcome == Outcome::Done) {
        win32Error = 0;
        return true;
    }
    out.clear();
    win32Error =
        outcome == Outcome::UnknownCharset ? ERROR_INVALID_PARAMETER : ERROR_NO_UNICODE_TRANSLATION;
    return false;
}

bool Utf16ToMultiByte(UINT codePage, std::u16string_view in, std::string& out, DWORD& win32Error) {
    Outcome outcome = Convert(CodePageCharset(codePage), kUtf16, AsBytes(in), out, [](std::size_t) {
        return Repair{0, {}};
    });
    if (outcome == Outcome::Done) {
        win32Error = 0;
        return true;
    }
    out.clear();
    win32Error =
        outcome == Outcome::UnknownCharset ? ERROR_INVALID_PARAMETER : ERROR_NO_UNICODE_TRANSLATION;
    return false;
}

std::string Utf8ToAnsi(std::string_view utf8, UINT codePage) {
    // Resolved first, so that the UTF-8 shortcut below also applies when the process's own code
    // page is UTF-8.
    if (codePage == CP_ACP) {
        codePage = GetACP();
    }
    if (codePage == CP_UTF8) {
        return std::string(utf8);
    }
    std::string out;
    // The skip is measured by UTF-8 rules because the input is UTF-8: a three-byte character
    // missing from codePage becomes one "?", not three.
    Convert(CodePageCharset(codePage), kUtf8, utf8, out, [&](std::size_t offset) {
        return Repair{CharLengthAt(CP_UTF8, utf8, offset), "?"};
    });
    return out;
}

std::string AnsiToUtf8(std::string_view ansi, UINT codePage) {
    if (codePage == CP_ACP) {
        codePage = GetACP();
    }
    // The bytes are copied without being checked, so malformed UTF-8 comes back unchanged.
    if (codePage == CP_UTF8) {
        return std::string(ansi);
    }
    std::string out;
    // Here the input is in codePage, so its rules set the skip, while the replacement is the three
    // UTF-8 bytes of U+FFFD.
    Convert(kUtf8, CodePageCharset(codePage), ansi, out, [&](std::size_t offset) {
        return Repair{CharLengthAt(codePage, ansi, offset), kReplacementUtf8};
    });
    return out;
}
