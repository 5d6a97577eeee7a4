#include "rights/ContainerStatus.h"

#include <gtest/gtest.h>

#include "platform/com/MessageTable.h"
#include "tests/rights/RightsRefusal.h"

using rights_test::Outcome;

TEST(ContainerStatus, EveryContainerFailureHasItsRightsStatusAndKeepsTheDetail) {
    const struct {
        EAsfCode code;
        HRESULT status;
    } cases[] = {
        {EAsfCode::NotAsf, RIGHTS_E_NOT_ASF},
        {EAsfCode::Truncated, RIGHTS_E_TRUNCATED},
        {EAsfCode::Corrupt, RIGHTS_E_CORRUPT},
        {EAsfCode::Unsupported, RIGHTS_E_UNSUPPORTED},
        {EAsfCode::InvalidArgument, RIGHTS_E_UNSUPPORTED},
        {EAsfCode::AlreadyProtected, RIGHTS_E_ALREADY_PROTECTED},
        {EAsfCode::ReadFailed, RIGHTS_E_READ_FAILED},
        {EAsfCode::WriteFailed, RIGHTS_E_WRITE_FAILED},
        {EAsfCode::DiskFull, RIGHTS_E_DISK_FULL},
        {EAsfCode::Cancelled, RIGHTS_E_CANCELLED},
        {EAsfCode::TransformFailed, RIGHTS_E_CRYPTO_FAILED},
    };
    for (const auto& c : cases) {
        const CAsfStatus failure{c.code, "data packet 3: its length is 0"};
        const auto outcome = Outcome(ContainerFail(failure, "File \"a.wmv\": data packet 3."));
        EXPECT_EQ(outcome.m_status, c.status) << AsfCodeName(c.code);
        EXPECT_EQ(outcome.m_detail, "File \"a.wmv\": data packet 3.") << AsfCodeName(c.code);
    }
}

TEST(ContainerStatus, APayloadRefusalKeepsTheHandlersStatusAndSuccessClearsTheDetail) {
    const CAsfStatus refused{EAsfCode::TransformFailed, "payload 2: out of range"};
    EXPECT_EQ(ContainerFail(refused, "payload 2", RIGHTS_E_CIPHER_RANGE), RIGHTS_E_CIPHER_RANGE);
    ClearErrorDetail();
    // A handler that reported nothing stands for a failure of the cipher.
    EXPECT_EQ(ContainerFail(refused, "payload 2", S_OK), RIGHTS_E_CRYPTO_FAILED);
    ClearErrorDetail();

    SetErrorDetail(RIGHTS_E_CORRUPT, "left over");
    EXPECT_EQ(ContainerFail(CAsfStatus{}, "not used"), S_OK);
    EXPECT_FALSE(TakeErrorDetail(RIGHTS_E_CORRUPT).has_value());
}
