#pragma once
// For tests that protect for real: fresh secrets (a key seed and a signing
// key drawn anew, with the texts a conf.ini holds them as), and the
// program's own rights objects registered as at start-up.

#include <memory>
#include <string>

#include "platform/com/ClassRegistry.h"
#include "rights/KeySeed.h"
#include "rights/SigningKey.h"

// A freshly drawn key seed and signing key, with their texts.
struct CSecrets {
    std::string m_seedText;
    std::string m_signingKeyText;
    CKeySeed m_seed;
    CSigningKey m_signingKey;
};
// Draws new secrets (a failure to draw fails the test).
[[nodiscard]] std::unique_ptr<CSecrets> MakeSecrets();

// Registers the program's own rights objects while it lives, restoring the
// class table it found afterwards.
class CRealRightsObjects {
public:
    CRealRightsObjects();
    ~CRealRightsObjects();
    CRealRightsObjects(const CRealRightsObjects&) = delete;
    CRealRightsObjects& operator=(const CRealRightsObjects&) = delete;

    // The status of the registration.
    [[nodiscard]] HRESULT Status() const { return m_status; }

private:
    std::shared_ptr<const CClassRegistry::CState> m_saved;
    HRESULT m_status;
};
