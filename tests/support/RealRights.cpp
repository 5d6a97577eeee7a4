/*
 * Draws secrets and stores each beside its text form, and swaps the rights objects into the class
 * registry for one scope.
 */
#include "tests/support/RealRights.h"

#include <gtest/gtest.h>

#include "rights/RightsRegistration.h"

std::unique_ptr<CSecrets> MakeSecrets() {
    auto secrets = std::make_unique<CSecrets>();
    EXPECT_TRUE(SUCCEEDED(CKeySeed::Generate(secrets->m_seed)));
    EXPECT_TRUE(SUCCEEDED(CSigningKey::Generate(secrets->m_signingKey)));
    secrets->m_seedText = std::string(secrets->m_seed.Text());
    secrets->m_signingKeyText = secrets->m_signingKey.ToBase64();
    return secrets;
}

// m_saved is declared before m_status, so the table is saved before the registration changes it.
CRealRightsObjects::CRealRightsObjects()
    : m_saved(CClassRegistry::Instance().Save()), m_status(RegisterRightsObjects()) {}

CRealRightsObjects::~CRealRightsObjects() {
    CClassRegistry::Instance().Restore(m_saved);
}
