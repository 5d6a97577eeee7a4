/*
 * Checks how a status becomes message text. Registered table text comes first, and a status
 * without any falls back to a numbered or hexadecimal form. CScopedMessageText puts a text in the
 * table for the length of a block, so a test can look at the same status with the text and again
 * after it is gone. Some tests call MakeErrorMessage directly and others go through CComError,
 * which keeps the first message it makes. The statuses and the ANSI code page are shared with
 * other tests, so what a test changes it also puts back.
 */
#include "platform/com/ComError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/com/MessageTable.h"
#include "platform/text/CodePage.h"

namespace {

// The status is held as unsigned bits because values from 0x80000000 up do not fit a signed 32-bit
// number; HResultFromBits converts them.
struct MessageCase {
    std::uint32_t status;
    const char* expected;
};

// Statuses the table has no text for.
TEST(ComError, FallbackForms) {
    // The numbered form counts from 0x200 in facility 4 failures: 0x80040201 gives 1, and
    // 0x8004FFFF gives 65535 - 512 = 65023. Code 0x200 itself, lower codes, other facilities and
    // success statuses get the hexadecimal form, without leading zeros.
    const MessageCase cases[] = {
        {0x80040201u, "IDispatch error #1"},       {0x80040202u, "IDispatch error #2"},
        {0x8004FFFFu, "IDispatch error #65023"},   {0x80040200u, "Unknown error 0x80040200"},
        {0x80050000u, "Unknown error 0x80050000"}, {0x800401FFu, "Unknown error 0x800401FF"},
        {0x0004FFFFu, "Unknown error 0x4FFFF"},    {0x00012345u, "Unknown error 0x12345"},
        {0x0000ABCDu, "Unknown error 0xABCD"},     {0xFFFFFFFFu, "Unknown error 0xFFFFFFFF"},
    };
    for (const MessageCase& c : cases) {
        const HRESULT status = HResultFromBits(c.status);
        // A table text would hide the fallback, so its absence is a precondition of the next
        // check.
        ASSERT_FALSE(FormatMessageText(status).has_value()) << std::hex << c.status;
        EXPECT_STREQ(CComError(status).ErrorMessage(), c.expected);
    }
}

struct TrailingCase {
    const char* text;
    const char* expected;
};

// A text longer than one character loses one trailing "\n", then a "\r" just
// before it.
TEST(ComError, TrailingLineEndRule) {
    // "\r\n" has two characters, so both go and nothing is left, while a lone "\n" is too short to
    // be cut. "Bare\r\r\n" loses just the last pair.
    const TrailingCase cases[] = {
        {"Signing key refused.\r\n", "Signing key refused."},
        {"Signing key refused.\n", "Signing key refused."},
        {"Signing key refused.\r", "Signing key refused.\r"},
        {"Signing key refused.", "Signing key refused."},
        {"Two lines.\r\n\r\n", "Two lines.\r\n"},
        {"Bare\r\r\n", "Bare\r"},
        {"\n", "\n"},
        {"x", "x"},
        {"\r\n", ""},
        {"x\n", "x"},
    };
    // Code 0x230 is 0x30 above 0x200, which is why the fallback after the loop says 48.
    const HRESULT status = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0230);
    for (const TrailingCase& c : cases) {
        CScopedMessageText text(status, c.text);
        EXPECT_EQ(MakeErrorMessage(status), c.expected) << '"' << c.text << '"';
    }
    // The scope ends with the status back to having no text.
    EXPECT_EQ(MakeErrorMessage(status), "IDispatch error #48");
}

TEST(ComError, RegisteredTextTakesPrecedenceOverTheFallback) {
    const HRESULT status = HResultFromBits(0x80040201u);
    {
        CScopedMessageText text(status, "The key seed is not 40 letters and digits.\r\n");
        EXPECT_STREQ(CComError(status).ErrorMessage(),
                     "The key seed is not 40 letters and digits.");
    }
    EXPECT_STREQ(CComError(status).ErrorMessage(), "IDispatch error #1");
}

TEST(ComError, StandardStatusesHaveTextsOfTheirOwn) {
    const HRESULT statuses[] = {
        S_OK,
        S_FALSE,
        E_FAIL,
        E_POINTER,
        E_NOINTERFACE,
        E_OUTOFMEMORY,
        E_INVALIDARG,
        E_UNEXPECTED,
        RPC_E_CHANGED_MODE,
        CO_E_NOTINITIALIZED,
        CO_E_CLASSSTRING,
        REGDB_E_CLASSNOTREG,
        CLASS_E_NOAGGREGATION,
        HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
    };
    // Without at least one raw text ending in "\r\n", the checks on the last character would pass
    // with nothing having been trimmed.
    int endingInCrLf = 0;
    for (HRESULT status : statuses) {
        const std::optional<std::string> raw = FormatMessageText(status);
        ASSERT_TRUE(raw.has_value()) << std::hex << status;
        if (raw->ends_with("\r\n")) {
            ++endingInCrLf;
        }
        // The temporary CComError dies at the end of this statement, so its text is copied rather
        // than kept as a pointer.
        const std::string message = CComError(status).ErrorMessage();
        EXPECT_GT(message.size(), 1u);
        EXPECT_NE(message.back(), '\n');
        EXPECT_NE(message.back(), '\r');
        // Catches the numbered fallback; together with the next check it shows that the text came
        // from the table.
        EXPECT_EQ(message.find("error #"), std::string::npos);
        EXPECT_EQ(message.find("Unknown error"), std::string::npos);
    }
    EXPECT_GT(endingInCrLf, 0);
}

// The message is made on the first call and kept: a later change of the
// table does not change an error that already spoke.
TEST(ComError, MessageIsMadeOnce) {
    const HRESULT status = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0240);
    CComError error(status);
    const char* first = nullptr;
    {
        CScopedMessageText text(status, "First words.\r\n");
        first = error.ErrorMessage();
        EXPECT_STREQ(first, "First words.");
    }
    // On two char pointers EXPECT_EQ compares addresses, so this demands the same buffer, not just
    // equal words.
    EXPECT_EQ(error.ErrorMessage(), first);
    EXPECT_STREQ(error.ErrorMessage(), "First words.");
    // A new object has no kept message and sees the table as it is now: 0x240 - 0x200 = 64.
    EXPECT_STREQ(CComError(status).ErrorMessage(), "IDispatch error #64");
}

TEST(ComError, TextsComeInTheAnsiCodePage) {
    const HRESULT status = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0250);
    CScopedMessageText text(status, "密钥无效\r\n");
    const UINT previous = SetAnsiCodePage(CP_GBK);
    // Each code page needs its own CComError, since one object would repeat the message it made
    // first.
    const std::string gbk = CComError(status).ErrorMessage();
    SetAnsiCodePage(CP_UTF8);
    const std::string utf8 = CComError(status).ErrorMessage();
    SetAnsiCodePage(previous);
    EXPECT_EQ(gbk, Utf8ToAnsi("密钥无效", CP_GBK));
    // Four characters at two bytes each in GBK; the same text takes twelve bytes in UTF-8.
    EXPECT_EQ(gbk.size(), 8u);
    EXPECT_EQ(utf8, "密钥无效");
}

TEST(ComError, IssueErrorThrowsTheStatus) {
    const HRESULT status = E_POINTER;
    try {
        ComIssueError(status);
        // Reached only if ComIssueError returns, which would let a caller carry on after a
        // failure.
        FAIL() << "nothing was thrown";
    } catch (const CComError& error) {
        EXPECT_EQ(error.Error(), E_POINTER);
        EXPECT_EQ(std::string(error.ErrorMessage()), MakeErrorMessage(E_POINTER));
    }
}

}  // namespace
