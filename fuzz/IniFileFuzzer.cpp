// Fuzz target: the conf.ini store.
//
// The input gives a file's bytes, a code page (UTF-8, or CP936 where the
// second byte of a character may be '[', ']' or '\') and a run of lookups,
// sets and saves, some of whose saves are made to fail part way. A small
// model of the documented file format follows the same run. What must hold:
// every lookup gives what the model gives; every save writes exactly the
// model's lines, so every line no set touched survives byte for byte; a
// save that fails leaves the file on disk as it was and no temporary file,
// and is reported once when it failed after the file was opened; a new file
// is readable and writable by its owner only.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "config/IniFile.h"
#include "fuzz/FuzzSupport.h"
#include "platform/text/CodePage.h"
#include "platform/text/FileError.h"
#include "tests/support/faults/FaultyFileIo.h"

namespace {

constexpr char kFileName[] = "conf.ini";
// Stands for "not found" in comparisons with the store. No piece in the table used by Text
// contains it, so a found value is unlikely to be mistaken for it.
constexpr char kDefault[] = "\x01(default)";

// The documented format, kept apart from the store's own code: a line is
// cut into whole characters first, then judged.
class CIniModel {
public:
    explicit CIniModel(UINT codePage) : m_codePage(codePage) {}

    // Cuts at line feeds and drops one carriage return before each. A last line without a line
    // feed is kept as it is, and nothing is added after a final line feed: "a\r\nb\r" gives "a"
    // and "b\r", while "a\n\n" gives "a" and an empty line.
    static std::vector<std::string> Split(const std::string& content) {
        std::vector<std::string> lines;
        std::string line;
        for (std::size_t i = 0; i < content.size(); ++i) {
            if (content[i] != '\n') {
                line += content[i];
                continue;
            }
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
        return lines;
    }

    // Reads a file's content as the store does: a UTF-8 byte-order mark at
    // its start is no part of the first line, and a save writes it back.
    void Load(const std::string& content) {
        static constexpr char kMark[] = "\xEF\xBB\xBF";
        // Searching backwards from position 0 can match only at the start, so a mark further into
        // the file stays part of its line.
        m_byteOrderMark = content.rfind(kMark, 0) == 0;
        m_lines = Split(m_byteOrderMark ? content.substr(3) : content);
    }

    // Every line gets CR LF, whatever ending it was read with: "x\ny" is written as "x\r\ny\r\n".
    // Only the lines' contents survive a save unchanged, not their endings.
    std::string Join() const {
        std::string content = m_byteOrderMark ? "\xEF\xBB\xBF" : "";
        for (const std::string& line : m_lines) {
            content += line + "\r\n";
        }
        return content;
    }

    // The value of key in section, or nothing for the default.
    std::optional<std::string> Lookup(const std::string& section, const std::string& key) const {
        // Only the first section of that name is searched. A key that stands in a later section of
        // the same name is not found.
        const std::optional<std::size_t> header = FindSection(section);
        if (!header) {
            return std::nullopt;
        }
        for (std::size_t i = *header + 1; i < m_lines.size(); ++i) {
            const CParsed line = Parse(m_lines[i]);
            if (line.header) {
                break;
            }
            if (line.entry && Same(line.name, key)) {
                // The first matching entry wins. An entry such as "k=" yields an empty string,
                // which differs from nothing: the caller's default is not used for it.
                return Concat(line.value);
            }
        }
        return std::nullopt;
    }

    // Replaces the key's first entry in the section, or adds one at the section's end, or adds the
    // section too. With the lines "[A]", "x=1", "[B]", setting y to 2 in A reaches the header at
    // index 2 and inserts "y=2" before it. Blank lines above that header end up above the new
    // entry.
    void Set(const std::string& section, const std::string& key, const std::string& value) {
        // Nothing is escaped. Key "a=b" with value "1" makes the line "a=b=1", which reads back as
        // key "a" with value "b=1". A line feed in a value stays inside one element until the
        // saved text is loaded and split again.
        const std::string newLine = key + "=" + value;
        const std::optional<std::size_t> header = FindSection(section);
        if (!header) {
            m_lines.push_back("[" + section + "]");
            m_lines.push_back(newLine);
            return;
        }
        for (std::size_t i = *header + 1; i < m_lines.size(); ++i) {
            const CParsed line = Parse(m_lines[i]);
            if (line.header) {
                m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(i), newLine);
                return;
            }
            if (line.entry && Same(line.name, key)) {
                // The whole line is replaced, so the old spacing and spelling go: "  WIDTH =  480"
                // set through the key "Width" to 600 becomes "Width=600".
                m_lines[i] = newLine;
                return;
            }
        }
        m_lines.push_back(newLine);
    }

    // The lines without their endings or the byte-order mark, including sets that have not been
    // saved yet.
    std::vector<std::string> m_lines;
    bool m_byteOrderMark = false;

private:
    using CChars = std::vector<std::string>;

    // With both flags false the line is blank or has no "=", and it matters to no lookup. Comments
    // have no case of their own: "; a=b" is an entry whose name is "; a".
    struct CParsed {
        bool header = false;
        bool entry = false;  // an entry with a key ("=" found)
        CChars name;
        CChars value;
    };

    // Tests whole characters, so a multi-byte character is never blank whatever bytes it holds.
    // The list is fixed and does not follow the locale as isspace does.
    static bool Blank(const std::string& c) {
        return c.size() == 1 && (c[0] == ' ' || c[0] == '\t' || c[0] == '\n' || c[0] == '\v' ||
                                 c[0] == '\f' || c[0] == '\r');
    }

    CChars Chars(const std::string& text) const {
        CChars chars;
        for (std::size_t pos = 0; pos < text.size();) {
            // The length must be at least 1, or this loop would not end. Keeping a character's
            // bytes together stops a second byte equal to "]" or "=" from being taken for that
            // sign.
            const std::size_t length = CharLengthAt(m_codePage, text, pos);
            chars.push_back(text.substr(pos, length));
            pos += length;
        }
        return chars;
    }

    static CChars Trimmed(CChars::const_iterator begin, CChars::const_iterator end) {
        while (begin != end && Blank(*begin)) {
            ++begin;
        }
        // Comparing with begin first keeps this from stepping before the range when the text was
        // all blanks and the first loop has used it up.
        while (end != begin && Blank(*(end - 1))) {
            --end;
        }
        return CChars(begin, end);
    }

    static std::string Concat(const CChars& chars) {
        std::string text;
        for (const std::string& c : chars) {
            text += c;
        }
        return text;
    }

    CParsed Parse(const std::string& line) const {
        const CChars chars = Chars(line);
        auto first = chars.begin();
        while (first != chars.end() && Blank(*first)) {
            ++first;
        }
        CParsed parsed;
        if (first == chars.end()) {
            return parsed;
        }
        if (*first == "[") {
            // A line that starts with "[" is a header even without a "]". "[CONFIG" therefore ends
            // the section above it, and its name stays empty, so it matches a lookup in the
            // section "".
            parsed.header = true;
            for (auto close = first + 1; close != chars.end(); ++close) {
                // The first "]" closes the name and the rest of the line is ignored: "[ config ]
                // extra" names the section "config".
                if (*close == "]") {
                    parsed.name = Trimmed(first + 1, close);
                    break;
                }
            }
            return parsed;
        }
        for (auto equals = first; equals != chars.end(); ++equals) {
            // The first "=" divides the line, so "k=a=b" is key "k" with value "a=b", and "=x" is
            // an entry with an empty name.
            if (*equals == "=") {
                parsed.entry = true;
                parsed.name = Trimmed(first, equals);
                parsed.value = Trimmed(equals + 1, chars.end());
                break;
            }
        }
        return parsed;
    }

    static char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

    bool Same(const CChars& name, const std::string& wanted) const {
        // The wanted text is not trimmed, while parsed names are. A key with a blank at either end
        // therefore matches no line, and setting it twice adds two lines.
        const CChars other = Chars(wanted);
        if (name.size() != other.size()) {
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) {
            // Letter case is ignored for single-byte characters only. A longer character must
            // match byte for byte, since folding a second byte in the range A to Z would make two
            // different characters equal.
            const bool equal = name[i].size() == 1 && other[i].size() == 1
                                   ? Fold(name[i][0]) == Fold(other[i][0])
                                   : name[i] == other[i];
            if (!equal) {
                return false;
            }
        }
        return true;
    }

    std::optional<std::size_t> FindSection(const std::string& section) const {
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            const CParsed line = Parse(m_lines[i]);
            if (line.header && Same(line.name, section)) {
                return i;
            }
        }
        return std::nullopt;
    }

    UINT m_codePage;
};

// Reads blanks, one sign and then digits up to the first other character: "480px" gives 480, and a
// text without leading digits gives 0.
int ModelDecimal(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size() && std::string(" \t\n\v\f\r").find(text[pos]) != std::string::npos) {
        ++pos;
    }
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        ++pos;
    }
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // The cap at 2^40 keeps the next multiplication by ten inside long long however many
        // digits follow. It still lies beyond the range of int, so the clamp below turns such a
        // number into INT_MAX or INT_MIN.
        value = std::min<long long>(value * 10 + (text[pos++] - '0'), 1LL << 40);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// The steps of a save a fault can be put on.
enum class ESaveStep { None, Create, Write, Sync, Rename };

// Runs on across inputs and is not reset; Save compares its value before and after the call.
int g_reports = 0;

void CountReport(const std::string&) {
    ++g_reports;
}

// A section, key or value: pieces chosen to meet each other, and bytes.
std::string Text(FuzzedDataProvider& input) {
    static const char* const kPieces[] = {
        "CONFIG",       "config", "Width", "WIDTH", "KeySeed", " ", "\t", "=", "[", "]", "a",
        "\x81\x5D",      // a CP936 character whose second byte is ']'
        "\x81\x5B",      // ... is '['
        "\x95\x5C",      // ... is '\'
        "\xB2\xE2",      // a plain CP936 character
        "\xE6\xB5\x8B",  // a UTF-8 character
        "\x81",          // a lead byte on its own
    };
    std::string text;
    // Zero pieces are allowed, so empty sections, keys and values occur as well.
    const int pieces = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < pieces; ++i) {
        if (input.ConsumeBool()) {
            text += kPieces[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
        } else {
            text += input.ConsumeRandomLengthString(8);
        }
    }
    // The store takes zero-terminated texts.
    return std::string(text.c_str());
}

// What one input works on. The pointers refer to locals of LLVMFuzzerTestOneInput and own nothing.
// m_disk is the content the file should have, which CheckDisk compares with what is really there.
struct CRun {
    std::string m_folder;
    std::string m_path;
    CIniFile* m_store;
    CFaultyFileIo* m_io;
    CIniModel* m_model;
    std::optional<std::string> m_disk;  // the file's content, or no file
};

std::string DiskContent(const std::string& path, bool* pExists) {
    std::string content;
    *pExists = FuzzReadFile(path, content);
    return content;
}

void CheckDisk(const CRun& run, const char* when) {
    bool exists = false;
    const std::string content = DiskContent(run.m_path, &exists);
    FuzzCheck(exists == run.m_disk.has_value(),
              std::string(when) + ": the file " + (exists ? "appeared" : "went away"));
    if (exists) {
        FuzzCheck(content == *run.m_disk, std::string(when) + ": the file holds \"" +
                                              FuzzPrintable(content) + "\", expected \"" +
                                              FuzzPrintable(*run.m_disk) + "\"");
    }
    const std::set<std::string> names = FuzzListFolder(run.m_folder);
    // The folder was emptied at the start of the run, so conf.ini is the one name allowed in it
    // and a count is enough to reveal a leftover.
    FuzzCheck(names.size() == (exists ? 1u : 0u),
              std::string(when) + ": a temporary file was left beside the file");
}

// A lookup reloads the file first, as the store does.
void Reload(CRun& run) {
    // Loading drops sets that were not saved. Without a file the model keeps its lines, because
    // the first save still has to write them.
    if (run.m_disk) {
        run.m_model->Load(*run.m_disk);
    }
}

void Save(CRun& run, FuzzedDataProvider& input, bool mayFail) {
    CFaultyFileIo& io = *run.m_io;
    io.Heal();
    // Taken before the store saves: it is what the file must hold if the save succeeds.
    const std::string content = run.m_model->Join();
    ESaveStep step = ESaveStep::None;
    if (mayFail && input.ConsumeBool()) {
        // The range 1 to 4 covers Create to Rename in ESaveStep, so it has to grow with the
        // enumeration.
        step = static_cast<ESaveStep>(input.ConsumeIntegralInRange(1, 4));
        const std::size_t writeBudget =
            input.ConsumeIntegralInRange<std::size_t>(0, content.size());
        // The budget is the number of bytes that get through before the fault. For a content of 10
        // bytes, 9 still breaks the save and 10 does not; for an empty content the budget is 0 and
        // no write fault is possible.
        if (step == ESaveStep::Write && writeBudget == content.size()) {
            step = ESaveStep::None;  // everything fits: no fault
        }
        const int error = input.ConsumeBool() ? ENOSPC : EIO;
        switch (step) {
            case ESaveStep::None:
                break;
            case ESaveStep::Create:
                io.Fail(EIoCall::Create, error);
                break;
            case ESaveStep::Write:
                io.FailAfterBytes(EIoCall::Write, writeBudget, error);
                break;
            case ESaveStep::Sync:
                io.Fail(EIoCall::SyncFile, error);
                break;
            case ESaveStep::Rename:
                io.Fail(EIoCall::Rename, error);
                break;
        }
    }
    // Must be read before m_disk is assigned below, after which every file would look old.
    const bool isNew = !run.m_disk.has_value();
    const int reportsBefore = g_reports;
    const BOOL saved = run.m_store->Save();
    io.Heal();
    if (step == ESaveStep::None) {
        FuzzCheck(saved == TRUE, "a save without a fault failed");
        run.m_disk = content;
        FuzzCheck(g_reports == reportsBefore, "a save that worked reported an error");
        CheckDisk(run, "after a save");
        if (isNew) {
            struct stat st;
            // Checked for new files only, because a file that was there before came from
            // FuzzWriteFile, which asks for mode 0644. The mask removes the file type bits from
            // st_mode.
            FuzzCheck(::stat(run.m_path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600,
                      "a new conf.ini is not private to its owner");
        }
        return;
    }
    FuzzCheck(saved == FALSE, "a save with a fault claimed success");
    // A save that cannot create its file fails without a report; a fault in writing, syncing or
    // renaming must give exactly one.
    const int expectedReports = step == ESaveStep::Create ? 0 : 1;
    FuzzCheck(g_reports - reportsBefore == expectedReports,
              "a failed save was reported " + std::to_string(g_reports - reportsBefore) + " times");
    // m_disk was left alone, so this demands the content from before the save. The model keeps its
    // unsaved lines, and a later save can still write them.
    CheckDisk(run, "after a failed save");
}

void Lookup(CRun& run, const std::string& section, const std::string& key) {
    const std::string got = run.m_store->GetString(section.c_str(), key.c_str(), kDefault);
    Reload(run);
    // Without a file the answer must be the default, even when the model holds an unsaved entry
    // for the key.
    const std::optional<std::string> expected =
        run.m_disk ? run.m_model->Lookup(section, key) : std::nullopt;
    const std::string want = expected.value_or(kDefault);
    FuzzCheck(got == want, "lookup of [" + FuzzPrintable(section) + "] " + FuzzPrintable(key) +
                               " gave \"" + FuzzPrintable(got) + "\", expected \"" +
                               FuzzPrintable(want) + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static installs the reporter once per process, on the first input.
    static const FileErrorReporter s_previous = SetFileErrorReporter(CountReport);
    (void)s_previous;
    FuzzedDataProvider input(data, size);
    // This and the next choice are read from the end of the input, the text after them from its
    // front. WriteIniFiles in FuzzSeeds.cpp relies on that layout, so changing the order of these
    // reads changes what its seeds mean.
    const UINT codePage = input.ConsumeBool() ? CP_GBK : CP_UTF8;
    const bool hasFile = input.ConsumeIntegralInRange(0, 7) != 0;
    const std::string content = input.ConsumeRandomLengthString(4096);

    CRun run;
    run.m_folder = FuzzScratchDir();
    run.m_path = run.m_folder + "/" + kFileName;
    // The folder is shared by all inputs of the process, and a file left by the last one would
    // count as a temporary file in CheckDisk.
    FuzzEmptyFolder(run.m_folder);
    if (hasFile) {
        FuzzWriteFile(run.m_path, content.data(), content.size());
        run.m_disk = content;
    }
    CIniFile store(codePage);
    CFaultyFileIo io;
    CIniModel model(codePage);
    run.m_store = &store;
    run.m_io = &io;
    run.m_model = &model;
    store.SetIo(&io);
    store.SetFileName(run.m_path.c_str());
    FuzzCheck(store.Load() == (hasFile ? TRUE : FALSE), "Load's answer");
    // Starts the model from the same content the store has just loaded.
    Reload(run);

    std::vector<std::pair<std::string, std::string>> keys;
    for (int step = 0; step < 24 && input.remaining_bytes() > 0; ++step) {
        const int operation = input.ConsumeIntegralInRange(0, 5);
        // Both texts are drawn for every operation, even for a save, which does not use them.
        const std::string section = Text(input);
        const std::string key = Text(input);
        switch (operation) {
            case 0: {
                Lookup(run, section, key);
                break;
            }
            case 1:
            case 2: {
                const std::string value = Text(input);
                // Expected to change memory only: m_disk stays as it is, and the next lookup
                // discards the set if a file exists and no save came between.
                store.SetString(section.c_str(), key.c_str(), value.c_str());
                model.Set(section, key, value);
                keys.emplace_back(section, key);
                break;
            }
            case 3: {
                Save(run, input, true);
                break;
            }
            case 4: {
                const int def = input.ConsumeIntegral<int>();
                const int got = store.GetInt(section.c_str(), key.c_str(), def);
                Reload(run);
                const std::optional<std::string> value =
                    run.m_disk ? model.Lookup(section, key) : std::nullopt;
                // The default is for a missing key or file. A value that is there but is no number
                // gives 0.
                const int want = value ? ModelDecimal(*value) : def;
                FuzzCheck(got == want, "GetInt gave " + std::to_string(got) + ", expected " +
                                           std::to_string(want));
                break;
            }
            case 5: {
                const int value = input.ConsumeIntegral<int>();
                store.SetInt(section.c_str(), key.c_str(), value);
                model.Set(section, key, std::to_string(value));
                // Unlike SetString, SetInt is expected to write the file at once, and earlier
                // unsaved sets reach the disk with it.
                run.m_disk = model.Join();
                CheckDisk(run, "after SetInt");
                keys.emplace_back(section, key);
                break;
            }
        }
    }
    // Without a fault this save must succeed, so the sets still pending are on disk before the
    // lookups below go through every key that was set.
    Save(run, input, false);
    for (const auto& [section, key] : keys) {
        Lookup(run, section, key);
    }
    // io is declared after store and so is destroyed before it; this keeps the store from holding
    // a pointer to a dead object.
    store.SetIo(nullptr);
    return 0;
}
