/*
 * Classifies what is at an output path by running the protected-file check on it and comparing
 * content IDs. lstat separates an absent path from a present one and supplies the file type that
 * decides whether a failed check may be replaced.
 */
#include "cli/ExistingOutput.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/com/ComError.h"
#include "platform/text/CodePage.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/PublicKey.h"
#include "rights/Restoring.h"

CExistingOutputCheck CheckExistingOutput(const std::string& outputPath,
                                         const std::string& contentId, const CKeySeed& seed,
                                         const CPublicKey& publisherKey) {
    CExistingOutputCheck check;
    struct stat status {};
    // lstat does not follow links, so a dangling link counts as present. After an error other than
    // ENOENT the zeroed mode makes m_replaceable false.
    if (::lstat(outputPath.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return check;
        }
        status = {};
    }
    CProtectedFileIndex index;
    const HRESULT result =
        IndexProtectedFile(outputPath, &seed, CContentKey(), publisherKey, index);
    if (result != S_OK) {
        check.m_kind = EExistingOutput::NotVerified;
        check.m_replaceable = S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
        check.m_reason = MakeErrorMessage(result);
        return check;
    }
    const std::u16string& found = index.m_facts.header.ContentId();
    check.m_contentId = Utf16ToAnsi(found);
    check.m_kind =
        found == AnsiToUtf16(contentId) ? EExistingOutput::Verified : EExistingOutput::OtherId;
    return check;
}
