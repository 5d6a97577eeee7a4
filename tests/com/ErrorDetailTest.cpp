// The per-thread error detail: appended to the one status it was set for,
// taken by the first message made, never left over for a later failure.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/com/ComError.h"
#include "platform/com/MessageTable.h"
#include "platform/text/CodePage.h"

namespace {

const HRESULT kRefused = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0250);
const HRESULT kOther = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0251);

class ErrorDetail : public ::testing::Test {
protected:
    void SetUp() override { ClearErrorDetail(); }
    void TearDown() override { ClearErrorDetail(); }

    CScopedMessageText m_refused{kRefused, "The input file is truncated.\r\n"};
    CScopedMessageText m_other{kOther, "The disk is full.\r\n"};
};

TEST_F(ErrorDetail, IsAppendedAfterTheTableTextOnceThenGone) {
    SetErrorDetail(kRefused, "File \"/tmp/a.wmv\": it ends inside data packet 3.");
    EXPECT_EQ(MakeErrorMessage(kRefused),
              "The input file is truncated. File \"/tmp/a.wmv\": it ends inside data packet 3.");
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated.");
}

TEST_F(ErrorDetail, ThroughTheErrorObjectAndKeptWithItsMessage) {
    SetErrorDetail(kRefused, "Packet 7.");
    const CComError error(kRefused);
    EXPECT_STREQ(error.ErrorMessage(), "The input file is truncated. Packet 7.");
    EXPECT_STREQ(error.ErrorMessage(), "The input file is truncated. Packet 7.");
    EXPECT_STREQ(CComError(kRefused).ErrorMessage(), "The input file is truncated.");
}

// A detail set for one status never shows under another, and the message
// for the other status discards it.
TEST_F(ErrorDetail, BelongsToItsStatusOnly) {
    SetErrorDetail(kRefused, "Packet 7.");
    EXPECT_EQ(MakeErrorMessage(kOther), "The disk is full.");
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated.");
    EXPECT_FALSE(TakeErrorDetail(kRefused).has_value());
}

TEST_F(ErrorDetail, LastOneWinsAndClearingOrSuccessForgetsIt) {
    SetErrorDetail(kRefused, "First.");
    SetErrorDetail(kRefused, "Second.");
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated. Second.");

    SetErrorDetail(kRefused, "Stale.");
    ClearErrorDetail();
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated.");

    SetErrorDetail(kRefused, "Stale.");
    SetErrorDetail(S_OK, "ignored");  // a success sets nothing and clears
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated.");

    SetErrorDetail(kRefused, "Stale.");
    SetErrorDetail(kRefused, "");
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated.");
}

TEST_F(ErrorDetail, FollowsTheFallbackFormsToo) {
    const HRESULT untold = HResultFromBits(0x80040207u);
    SetErrorDetail(untold, "Field \"x\".");
    EXPECT_EQ(MakeErrorMessage(untold), "IDispatch error #7 Field \"x\".");
}

TEST_F(ErrorDetail, IsPerThread) {
    SetErrorDetail(kRefused, "Main thread.");
    std::string seenElsewhere;
    std::thread([&] {
        seenElsewhere = MakeErrorMessage(kRefused);
        SetErrorDetail(kRefused, "Worker thread.");
    }).join();
    EXPECT_EQ(seenElsewhere, "The input file is truncated.");
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated. Main thread.");
}

// The detail is UTF-8 like the table's texts and comes out in the ANSI code
// page with them.
TEST_F(ErrorDetail, IsConvertedToTheAnsiCodePage) {
    const UINT previous = SetAnsiCodePage(CP_GBK);
    SetErrorDetail(kRefused, "文件 \"/tmp/视频.wmv\".");
    const std::optional<std::string> detail = TakeErrorDetail(kRefused);
    SetAnsiCodePage(previous);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(*detail, Utf8ToAnsi("文件 \"/tmp/视频.wmv\".", CP_GBK));
}

// Code that passes the detail on takes it as it was set, in any code page,
// and only for its own status.
TEST_F(ErrorDetail, IsTakenAsUtf8ToBePassedOn) {
    const UINT previous = SetAnsiCodePage(CP_GBK);
    SetErrorDetail(kRefused, "文件 \"/tmp/视频.wmv\".");
    EXPECT_FALSE(TakeErrorDetailUtf8(kOther).has_value());
    SetErrorDetail(kRefused, "文件 \"/tmp/视频.wmv\".");
    const std::optional<std::string> detail = TakeErrorDetailUtf8(kRefused);
    SetAnsiCodePage(previous);
    EXPECT_EQ(detail.value_or(""), "文件 \"/tmp/视频.wmv\".");
    EXPECT_EQ(MakeErrorMessage(kRefused), "The input file is truncated.");
}

}  // namespace
