// pravoly_fuzz_seeds: writes the seed corpora that need no media tool.
//
//   pravoly_fuzz_seeds CORPUS_DIR [ASF_FILE...]
//
// Into CORPUS_DIR/asf it writes a protected copy of each ASF_FILE given (the
// ASF target then starts from protected inputs as well as plain ones; the
// plain files themselves are copied there by make_seeds.sh). Into
// CORPUS_DIR/header it writes signed headers with plain and hostile parts,
// into CORPUS_DIR/ini settings files, and into CORPUS_DIR/paths inputs of
// the path target. The folders are made when missing.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/com/HResult.h"
#include "rights/HeaderBuilder.h"
#include "rights/ProtectedFile.h"
#include "rights/ProtectedHeader.h"

namespace {

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        FuzzFail("cannot make " + path);
    }
}

void Write(const std::string& folder, const std::string& name, const std::string& bytes) {
    FuzzWriteFile(folder + "/" + name, bytes.data(), bytes.size());
}

std::string Bytes(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct CHeaderSeed {
    const char* m_name;
    std::u16string m_contentId;
    std::u16string m_url;
    std::u16string m_attributeValue;
    unsigned m_version = 2;
    bool m_legacyKey = false;
};

void WriteHeaders(const std::string& folder) {
    const CFuzzSecrets& secrets = FuzzSecrets();
    const CHeaderSeed seeds[] = {
        {"plain", u"V12345", u"http://license.example.com/drm/drm.aspx?id=V12345&dlgx=502&dlgy=370",
         u"Kestrune软件"},
        {"hostile", u"<a href=\"x\">&amp;'\t\n\r]]>", u"http://h/?a=<b>&c=\"d\"&e='f'",
         u"&lt;&#38;&#x26;\u00A0\U0001F600"},
        {"empty-url", u"\u4E2D\u6587ID", u"", u""},
        {"secp160r1", u"V12345", u"http://l/?id=V12345", u"x", 2, true},
        {"version-1", u"V12345", u"http://l/?id=V12345", u"x", 1, true},
    };
    for (const CHeaderSeed& seed : seeds) {
        CHeaderBuilder builder;
        std::u16string text;
        if (FAILED(builder.SetContentId(seed.m_contentId)) ||
            FAILED(builder.SetKeyId(seed.m_contentId)) ||
            FAILED(builder.SetLicenceUrl(seed.m_url)) ||
            FAILED(builder.SetAttribute(u"Copyright", seed.m_attributeValue)) ||
            FAILED(builder.TakeContentKey(secrets.m_contentKey)) ||
            FAILED(builder.SetVersion(seed.m_version)) ||
            FAILED(builder.Sign(seed.m_legacyKey ? secrets.m_legacySigningKey
                                                 : secrets.m_signingKey)) ||
            FAILED(builder.GetHeaderText(text))) {
            FuzzFail(std::string("cannot build the header seed ") + seed.m_name);
        }
        Write(folder, seed.m_name, Bytes(EncodeHeaderObjectData(text)));
    }
}

// A text as FuzzedDataProvider's ConsumeRandomLengthString reads it from
// the front of the input: a backslash doubled, and a backslash with another
// character to end the text.
std::string RandomLengthString(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\\') {
            out += c;
        }
    }
    return out + "\\;";
}

void WriteIniFiles(const std::string& folder) {
    // The text comes first; what follows drives the operations, and the last
    // two bytes (read from the end) choose whether the file exists and the
    // code page.
    const std::string files[] = {
        "[CONFIG]\r\nLicenseUrl=http://license.example.com/drm/drm.aspx\r\nWidth=600\r\n"
        "Height=400\r\nKeySeed=Replace0With0Your0Own0Forty0Char0Seed000\r\n",
        "; a comment\n  [ config ]  extra\n  WIDTH =  480  \nk=a=b\n\n[OTHER]\nx=1",
        "[\x81\x5D]\r\n\x95\x5C=\xB2\xE2\r\n[CONFIG\r\nWidth=1\r\n[CONFIG]\r\nWidth=2",
        "",
    };
    const std::string operations = "CONFIG\\;Width\\;480\\;config\\;Height\\;400\\;";
    int index = 0;
    for (const std::string& file : files) {
        const std::string steering = index % 2 == 0 ? "\x01\x01" : "\x01\x00";
        Write(folder, "ini" + std::to_string(index++),
              RandomLengthString(file) + operations + std::string(16, '\x07') + steering);
    }
}

void WritePathInputs(const std::string& folder) {
    // Three texts from the front; from the end the code page, the width and
    // the height of the licence window.
    struct CPathSeed {
        const char* m_first;
        const char* m_second;
        const char* m_third;
    };
    const CPathSeed seeds[] = {
        {"D:\\out\\\\\\", "C:\\media\\a.b.wmv", "_drm"},
        {"/\x95\x5C\x95\x5C//", "\xB1\xED\\\x95\x5C.wmv", ""},
        {"V1&dlgx=1#x y\xE4\xB8\xAD", "clip_123.WMV", "a\nb\rc\x7F.wma"},
    };
    const std::string ends[] = {
        std::string("\x90\x01\x00\x00\x58\x02\x00\x00\x00", 9),
        std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x01", 9),
        std::string("\x72\x01\x00\x00\xF6\x01\x00\x00\x03", 9),
    };
    for (std::size_t i = 0; i < std::size(seeds); ++i) {
        Write(folder, "path" + std::to_string(i),
              RandomLengthString(seeds[i].m_first) + RandomLengthString(seeds[i].m_second) +
                  seeds[i].m_third + ends[i]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [ASF_FILE...]\n", argv[0]);
        return 2;
    }
    const std::string corpus = argv[1];
    MakeFolder(corpus);
    for (const char* name : {"asf", "header", "ini", "paths"}) {
        MakeFolder(corpus + "/" + name);
    }
    const CFuzzSecrets& secrets = FuzzSecrets();
    for (int i = 2; i < argc; ++i) {
        const std::string input = argv[i];
        const std::string output = corpus + "/asf/protected-" + std::to_string(i - 1) + ".wmv";
        const HRESULT hr = ProtectToFile(input, output, secrets.m_headerText, secrets.m_contentKey);
        if (hr != S_OK) {
            std::fprintf(stderr, "%s: cannot protect %s (0x%08X)\n", argv[0], input.c_str(),
                         static_cast<unsigned>(hr));
            return 1;
        }
    }
    WriteHeaders(corpus + "/header");
    WriteIniFiles(corpus + "/ini");
    WritePathInputs(corpus + "/paths");
    return 0;
}
