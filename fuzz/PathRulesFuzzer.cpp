// Fuzz target: the path helpers and the job rules built on them, under
// CP936 (where the second byte of a character may be '\', '[' or ']'),
// GB18030 and UTF-8.
//
// What must hold for any text: a path splits into folder, base name and
// extension that put together give the path, cut only between whole
// characters and at real separators and dots; a normalised folder ends in
// exactly one separator and normalising again changes nothing; an output
// path is that folder followed by a name with no separator in it, and one
// that the output-path check lets through has a name that is a file's (no
// NUL, not empty, not "." or ".."); a percent-encoded ID holds only
// unreserved characters and %XX and decodes back to the ID's UTF-8, so the
// licence URL keeps its three query keys; the URI form of any text holds
// only characters a URI may hold, each '%' beginning an escape, and is its
// own URI form; any page joined with the query keeps its own text, with the
// query after its own query and before its fragment; a log line holds no
// control character; a content ID and a numbered name come from the file
// name as documented.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "jobs/JobRules.h"
#include "jobs/WatchFolderRules.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"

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

void CheckComposedOutputPath(const std::string& folder, const std::string& input,
                             const std::string& suffix, UINT codePage) {
    const std::string output = ComposeOutputPath(folder, input, suffix, codePage);
    const std::string normal = NormalizeFolder(folder, codePage);
    const std::string name =
        GetPathBaseName(input, codePage) + suffix + GetPathExtension(input, codePage);
    FuzzCheck(output == normal + name, "output path " + Show(output));
    if (CheckOutputPath(folder, input, suffix, codePage) != OutputPathFault::None) {
        return;
    }
    // What the check lets through stays in the folder under a name of its own.
    FuzzCheck(output.find('\0') == std::string::npos, "a NUL in the output path " + Show(output));
    FuzzCheck(name.find('/') == std::string::npos && !HasChar(name, codePage, '\\'),
              "a separator in the output name " + Show(name));
    FuzzCheck(!name.empty() && name != "." && name != "..", "the output name " + Show(name));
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
    const LicenceWindowSize size{width, height};
    const std::string url = ComposeLicenceAcquisitionUrl(page, id, size, codePage);
    FuzzCheck(url == page + "?id=" + encoded + "&dlgx=" + std::to_string(width) +
                         "&dlgy=" + std::to_string(height),
              "licence URL " + Show(url));
}

bool IsHex(char c) {
    return HexValue(c) >= 0 || (c >= 'a' && c <= 'f');
}

// A URI form: printable ASCII other than " < > \ ^ ` { | }, each '%'
// beginning an escape.
void CheckUriForm(const std::string& uri, const std::string& from) {
    for (std::size_t i = 0; i < uri.size(); ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        const bool allowed =
            c > 0x20 && c < 0x7F &&
            std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
        FuzzCheck(allowed, "the URI form of " + Show(from) + " holds " + Show(uri.substr(i, 1)));
        if (c == '%') {
            FuzzCheck(i + 2 < uri.size() && IsHex(uri[i + 1]) && IsHex(uri[i + 2]),
                      "a '%' that begins no escape in the URI form of " + Show(from));
        }
    }
}

void CheckLicenceUrl(const std::string& page, const std::string& id, UINT codePage,
                     LicenceWindowSize size) {
    const std::string uri = ToUriForm(page, codePage);
    CheckUriForm(uri, page);
    FuzzCheck(ToUriForm(uri, codePage) == uri, "the URI form of " + Show(uri) + " changes it");

    const std::string url = ComposeLicenceAcquisitionUrl(page, id, size, codePage);
    CheckUriForm(url, page);
    const std::string query = "id=" + PercentEncodeQueryValue(id, codePage) +
                              "&dlgx=" + std::to_string(size.width) +
                              "&dlgy=" + std::to_string(size.height);
    const std::size_t hash = uri.find('#');
    const std::string before = uri.substr(0, hash);
    const std::string fragment = hash == std::string::npos ? std::string() : uri.substr(hash);
    // The page's text, a '?' or '&' when needed, the query, the fragment.
    FuzzCheck(
        url.size() >= before.size() + query.size() + fragment.size() &&
            url.compare(0, before.size(), before) == 0 &&
            url.compare(url.size() - fragment.size(), fragment.size(), fragment) == 0 &&
            url.compare(url.size() - fragment.size() - query.size(), query.size(), query) == 0,
        "licence URL " + Show(url) + " of page " + Show(page));
    const std::string joint =
        url.substr(before.size(), url.size() - before.size() - query.size() - fragment.size());
    const std::size_t question = before.find('?');
    const char* expected = question == std::string::npos                             ? "?"
                           : (question + 1 == before.size() || before.back() == '&') ? ""
                                                                                     : "&";
    FuzzCheck(joint == expected, "licence URL " + Show(url) + " joins with " + Show(joint));
    const std::size_t urlHash = url.find('#');
    FuzzCheck(hash == std::string::npos ? urlHash == std::string::npos
                                        : urlHash == before.size() + joint.size() + query.size(),
              "the fragment of " + Show(url) + " is not the page's");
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
    CheckComposedOutputPath(first, second, third, codePage);
    CheckQuery(first, codePage, width, height);
    CheckLicenceUrl(second, first, codePage, {width, height});
    return 0;
}
