// Fuzz target: the ASF reader and the protection of a file.
//
// The input's bytes become a file in a scratch folder, which is inspected
// and then protected into that folder. What must hold for every input:
// the input file is never changed; a failed protection leaves nothing but
// the input in the folder (no output, no temporary file) and names its
// reason; a successful one leaves exactly the output, which reads as a
// protected file with our header, and decrypts back to the input's bytes.
// A protected input is restored as well, which leaves a plain file or
// nothing.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/com/ComError.h"
#include "platform/com/HResult.h"
#include "platform/text/CodePage.h"
#include "rights/ProtectedFile.h"

namespace {

constexpr char kInputName[] = "in.wmv";
constexpr char kOutputName[] = "out.wmv";
constexpr char kRestoredName[] = "back.wmv";

struct CFolders {
    std::string m_work;
    std::string m_input;
    std::string m_output;
    std::string m_restored;
};

const CFolders& Folders() {
    static const CFolders s_folders = [] {
        CFolders folders;
        folders.m_work = FuzzScratchDir();
        folders.m_input = folders.m_work + "/" + kInputName;
        folders.m_output = folders.m_work + "/" + kOutputName;
        folders.m_restored = folders.m_work + "/" + kRestoredName;
        return folders;
    }();
    return s_folders;
}

std::string Names(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + FuzzPrintable(name);
    }
    return text;
}

void CheckOnly(const std::set<std::string>& expected, const char* when) {
    const std::set<std::string> names = FuzzListFolder(Folders().m_work);
    FuzzCheck(names == expected, std::string(when) + ": the folder holds " + Names(names));
}

void CheckInputUnchanged(const std::string& original, const char* when) {
    std::string now;
    FuzzCheck(FuzzReadFile(Folders().m_input, now) && now == original,
              std::string(when) + ": the input file changed");
}

void CheckProtectedCopy(const std::string& original) {
    const CFolders& folders = Folders();
    CProtectedFileInfo info;
    HRESULT hr = InspectProtectedFile(folders.m_output, info);
    FuzzCheck(hr == S_OK, "the protected copy cannot be inspected: " + MakeErrorMessage(hr));
    FuzzCheck(info.isProtected, "the protected copy does not read as protected");
    FuzzCheck(info.protection.header.ContentId() == kFuzzContentId,
              "the copy's header has another CID");
    FuzzCheck(SUCCEEDED(info.protection.header.Verify(FuzzSecrets().m_signingKey.PublicKey())),
              "the copy's header signature does not verify");
    for (const CStreamInfo& stream : info.streams) {
        FuzzCheck(stream.encrypted,
                  "stream " + std::to_string(stream.number) + " of the copy is not flagged");
    }

    hr = DecryptProtectedFile(folders.m_output, folders.m_restored, FuzzSecrets().m_seed);
    FuzzCheck(hr == S_OK, "the protected copy cannot be decrypted: " + MakeErrorMessage(hr));
    std::string restored;
    FuzzCheck(FuzzReadFile(folders.m_restored, restored), "the restored file cannot be read");
    FuzzCheck(restored.size() == original.size(),
              "the restored file has " + std::to_string(restored.size()) + " bytes, not " +
                  std::to_string(original.size()));
    for (std::size_t i = 0; i < original.size(); ++i) {
        FuzzCheck(restored[i] == original[i],
                  "the restored file differs from the input at byte " + std::to_string(i));
    }
    CheckOnly({kInputName, kOutputName, kRestoredName}, "after decryption");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CFolders& folders = Folders();
    const CFuzzSecrets& secrets = FuzzSecrets();
    FuzzEmptyFolder(folders.m_work);
    const std::string original(reinterpret_cast<const char*>(data), size);
    FuzzWriteFile(folders.m_input, data, size);

    // Reading the header alone must give an answer for any bytes.
    CProtectedFileInfo info;
    HRESULT hr = InspectProtectedFile(folders.m_input, info);
    FuzzCheck(hr == S_OK || !MakeErrorMessage(hr).empty(), "an inspection failed without words");
    FuzzCheck(info.fileSize == size, "inspection gives the wrong file size");

    if (info.isProtected) {
        // A protected input (one of ours, or damaged, or someone else's) is
        // also read the other way: restoring it leaves a plain file or
        // nothing at all.
        hr = DecryptProtectedFile(folders.m_input, folders.m_restored, secrets.m_seed);
        CheckInputUnchanged(original, "after restoring");
        if (hr == S_OK) {
            CProtectedFileInfo restored;
            FuzzCheck(
                InspectProtectedFile(folders.m_restored, restored) == S_OK && !restored.isProtected,
                "a restored file is not a plain ASF file");
            ::unlink(folders.m_restored.c_str());
        } else {
            FuzzCheck(!MakeErrorMessage(hr).empty(), "a restoration failed without words");
        }
        CheckOnly({kInputName}, "after restoring");
    }

    hr = ProtectToFile(folders.m_input, folders.m_output, secrets.m_headerText,
                       secrets.m_contentKey);
    CheckInputUnchanged(original, "after protection");
    if (hr != S_OK) {
        FuzzCheck(FAILED(hr), "protection gave a success status other than S_OK");
        FuzzCheck(!MakeErrorMessage(hr).empty(), "a protection failed without words");
        CheckOnly({kInputName}, "after a failed protection");
        return 0;
    }
    CheckOnly({kInputName, kOutputName}, "after protection");
    CheckProtectedCopy(original);
    CheckInputUnchanged(original, "after decryption");
    return 0;
}
