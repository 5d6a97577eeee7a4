// Fuzz target: the path helpers and the job rules built on them, under
// CP936 (where the second byte of a character may be '\', '[' or ']'),
// GB18030 and UTF-8.
//
// What must hold for any text: a path splits into folder, base name and
// extension that put together give the path, cut only between whole
// characters and at real separators and dots; a normalised folder ends in
// exactly one separator and normalising again changes nothing; an output
// path is that folder followed by a name with no separator in it; a
// percent-encoded ID holds only unreserved characters and %XX and decodes
// back to the ID's UTF-8, so the licence URL keeps its three query keys;
// a log line holds no control character; a content ID and a numbered name
// come from the file name as documented.

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "CodePage.h"
#include "FuzzSupport.h"
#include "JobRules.h"
#include "PathHelpers.h"
#include "WatchFolderRules.h"

namespace {

// The offsets at which the characters of text start, and its size.
std::vector<std::size_t> Boundaries(const std::string& text, UINT codePage) {
    std::vector<std::size_t> starts;
    for (std::size_t pos = 0; pos < text.size();) {
        starts.push_back(pos);
        pos += CharLengthAt(codePage, text, pos);
    }
    starts.push_back(text.size());
    return starts;
}

bool IsBoundary(const std::vector<std::size_t>& starts, std::size_t offset) {
    return std::binary_search(starts.begin(), starts.end(), offset);
}

// Whether a whole character c (one byte) occurs in text from offset on.
bool HasChar(const std::string& text, UINT codePage, char c, std::size_t from = 0) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = CharLengthAt(codePage, text, pos);
        if (pos >= from && length == 1 && text[pos] == c) {
            return true;
        }
        pos += length;
    }
    return false;
}

bool IsSeparatorAt(const std::string& text, UINT codePage, std::size_t offset) {
    if (offset >= text.size() || (text[offset] != '/' && text[offset] != '\\')) {
        return false;
    }
    const std::vector<std::size_t> starts = Boundaries(text, codePage);
    return IsBoundary(starts, offset) && IsBoundary(starts, offset + 1);
}

std::string Show(const std::string& text) {
    return "\"" + FuzzPrintable(text) + "\"";
}

void CheckSplit(const std::string& path, UINT codePage) {
    const std::string dir = GetPathDir(path, codePage);
    const std::string base = GetPathBaseName(path, codePage);
    const std::string ext = GetPathExtension(path, codePage);
    FuzzCheck(dir + base + ext == path, "split of " + Show(path) + " does not add up: " +
                                            Show(dir) + " " + Show(base) + " " + Show(ext));
    const std::vector<std::size_t> starts = Boundaries(path, codePage);
    FuzzCheck(IsBoundary(starts, dir.size()) && IsBoundary(starts, dir.size() + base.size()),
              "split of " + Show(path) + " cuts a character");
    const std::string name = base + ext;
    FuzzCheck(!HasChar(name, codePage, '/') && !HasChar(name, codePage, '\\'),
              "the file name of " + Show(path) + " holds a separator: " + Show(name));
    const bool hasDrive = !path.empty() && starts[1] < path.size() && path[starts[1]] == ':';
    const std::size_t driveEnd = hasDrive ? starts[1] + 1 : 0;
    FuzzCheck(dir.size() == driveEnd || IsSeparatorAt(path, codePage, dir.size() - 1),
              "the folder of " + Show(path) + " does not end in a separator: " + Show(dir));
    if (!ext.empty()) {
        FuzzCheck(ext[0] == '.' && !HasChar(ext, codePage, '.', 1),
                  "the extension of " + Show(path) + " is " + Show(ext));
    } else {
        FuzzCheck(!HasChar(base, codePage, '.'), "a dot in " + Show(base) + " but no extension");
    }
}

void CheckFolder(const std::string& folder, UINT codePage) {
    const std::string normal = NormalizeFolder(folder, codePage);
    FuzzCheck(!normal.empty() && normal.back() == '/', "normalised " + Show(normal));
    const std::string kept = normal.substr(0, normal.size() - 1);
    FuzzCheck(folder.compare(0, kept.size(), kept) == 0,
              "normalising " + Show(folder) + " changed its text: " + Show(normal));
    FuzzCheck(IsBoundary(Boundaries(folder, codePage), kept.size()),
              "normalising " + Show(folder) + " cut a character");
    FuzzCheck(kept.empty() || kept.back() != '/' ||
                  !IsBoundary(Boundaries(kept, codePage), kept.size() - 1),
              "normalised " + Show(normal) + " ends in two separators");
    for (std::size_t pos = kept.size(); pos < folder.size(); ++pos) {
        FuzzCheck(folder[pos] == '/', "normalising " + Show(folder) + " dropped more than '/'");
    }
    FuzzCheck(NormalizeFolder(normal, codePage) == normal,
              "normalising " + Show(normal) + " again changes it");
}

void CheckOutputPath(const std::string& folder, const std::string& input, const std::string& suffix,
                     UINT codePage) {
    const std::string output = ComposeOutputPath(folder, input, suffix, codePage);
    const std::string normal = NormalizeFolder(folder, codePage);
    const std::string expected =
        normal + GetPathBaseName(input, codePage) + suffix + GetPathExtension(input, codePage);
    FuzzCheck(output == expected, "output path " + Show(output));
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void CheckQuery(const std::string& id, UINT codePage, int width, int height) {
    const std::string encoded = PercentEncodeQueryValue(id, codePage);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            decoded += c;
            continue;
        }
        FuzzCheck(c == '%' && i + 2 < encoded.size() && HexValue(encoded[i + 1]) >= 0 &&
                      HexValue(encoded[i + 2]) >= 0,
                  "the encoded ID " + Show(encoded) + " holds a raw " + Show(std::string(1, c)));
        decoded += static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
        i += 2;
    }
    FuzzCheck(decoded == AnsiToUtf8(id, codePage),
              "the encoded ID " + Show(encoded) + " does not decode to " + Show(id));
    const std::string page = "http://license.example.com/drm/drm.aspx";
    const LicenseWindowSize size{width, height};
    const std::string url = ComposeLicenseAcquisitionUrl(page, id, size, codePage);
    FuzzCheck(url == page + "?id=" + encoded + "&dlgx=" + std::to_string(width) +
                         "&dlgy=" + std::to_string(height),
              "licence URL " + Show(url));
}

// The offset of the last whole character c of text, or npos.
std::size_t LastChar(const std::string& text, UINT codePage, char c) {
    std::size_t last = std::string::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = CharLengthAt(codePage, text, pos);
        if (length == 1 && text[pos] == c) {
            last = pos;
        }
        pos += length;
    }
    return last;
}

void CheckFileNameRules(const std::string& name, UINT codePage) {
    const std::string logged = EscapeForLog(name, codePage);
    for (const char c : logged) {
        const auto b = static_cast<unsigned char>(c);
        FuzzCheck(b >= 0x20 && b != 0x7F, "a control character in the log text " + Show(logged));
    }
    FuzzCheck(logged.size() >= name.size(), "the log text lost characters");

    // A file name, as the watch folder meets it: base name up to the last
    // dot, and the content ID from the digits after the last underscore.
    const std::size_t dot = LastChar(name, codePage, '.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::size_t underscore = LastChar(base, codePage, '_');
    std::string expectedId = base;
    if (underscore != std::string::npos && underscore + 1 < base.size()) {
        const std::string tail = base.substr(underscore + 1);
        if (tail.find_first_not_of("0123456789") == std::string::npos) {
            expectedId = tail;
        }
    }
    const std::string id = ContentIdFromFileName(name, codePage);
    FuzzCheck(id == expectedId,
              "content ID " + Show(id) + " of " + Show(name) + ", expected " + Show(expectedId));
    const std::string numbered = NumberedFileName(name, 3, codePage);
    FuzzCheck(numbered == base + " (3)" + extension,
              "numbered name " + Show(numbered) + " of " + Show(name));
    (void)IsMediaFileName(name, codePage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    static const UINT kCodePages[] = {CP_GBK, CP_GBK, CP_GB18030, CP_UTF8};
    const UINT codePage = kCodePages[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
    const int width = input.ConsumeIntegral<int>();
    const int height = input.ConsumeIntegral<int>();
    const std::string first = input.ConsumeRandomLengthString(512);
    const std::string second = input.ConsumeRandomLengthString(512);
    const std::string third = input.ConsumeRemainingBytesAsString();

    for (const std::string* text : {&first, &second, &third}) {
        CheckSplit(*text, codePage);
        CheckFolder(*text, codePage);
        CheckFileNameRules(*text, codePage);
    }
    CheckOutputPath(first, second, third, codePage);
    CheckQuery(first, codePage, width, height);
    return 0;
}
