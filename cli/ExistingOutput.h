#pragma once
// What protect --skip-verified finds at the output path before it protects:
// nothing, a protected copy that verifies as decrypt verifies it and names
// the content ID asked for (left alone), one that verifies and names another
// ID (refused: it is a publisher's good copy of other content), or a file
// that does not verify (replaced, as protect replaces any file at its
// output path).

#include <string>

class CKeySeed;
class CPublicKey;

enum class EExistingOutput {
    Absent,       // nothing at the path
    Verified,     // a protected copy of the content ID asked for
    OtherId,      // a protected copy that verifies, of another content ID (m_contentId)
    NotVerified,  // something that is no verified protected copy (m_reason)
};

struct CExistingOutputCheck {
    EExistingOutput m_kind = EExistingOutput::Absent;
    std::string m_contentId;  // the copy's content ID, for Verified and OtherId
    std::string m_reason;     // for NotVerified: why, as decrypt would refuse it
    // For NotVerified: the path names a file (or a symbolic link), which the
    // protection replaces; anything else (a folder) the protection refuses.
    bool m_replaceable = false;
};

// Checks the file at outputPath as decrypt checks a protected file before it
// restores one (the protection objects and every unsigned copy against the
// signed header, the header's signature with publisherKey, the key derived
// from seed against the header's key checksum, and one pass over every
// packet), decrypting nothing and writing nothing, then compares the
// header's content ID with contentId. Texts are narrow, in the ANSI code
// page.
[[nodiscard]] CExistingOutputCheck CheckExistingOutput(const std::string& outputPath,
                                                       const std::string& contentId,
                                                       const CKeySeed& seed,
                                                       const CPublicKey& publisherKey);
