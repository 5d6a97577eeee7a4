// The JSON text the programs write: whatever bytes a file name or a header
// brings, the text is one line of valid UTF-8 that a strict reader takes
// back, with every string as it was wherever it was well-formed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/JsonWriter.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The string value as written and then read back.
std::string RoundTrip(const std::string& value) {
    const std::string text = JsonText(nlohmann::ordered_json{{"k", value}});
    const nlohmann::json back = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(back.is_discarded()) << text;
    return back.is_discarded() ? std::string() : back.at("k").get<std::string>();
}

TEST(JsonText, EscapesQuotesBackslashesAndControlCharacters) {
    const std::string value = std::string("a\"b\\c\n\r\t\x1b[2J\x01\x7f", 14) + '\0' + "z";
    const std::string text = JsonText(value);
    // No raw control character reaches the output: a terminal showing it
    // cannot be moved or cleared by a name.
    for (const char c : text) {
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << text;
    }
    EXPECT_EQ(text, R"("a\"b\\c\n\r\t\u001b[2J\u0001)"
                    "\x7f"
                    R"(\u0000z")");
    EXPECT_EQ(RoundTrip(value), value);
}

TEST(JsonText, KeepsWellFormedUtf8AndReplacesMalformedSequences) {
    const std::string wellFormed = "视频 Kestrune软件 \xF0\x9F\x8E\xAC";
    EXPECT_EQ(RoundTrip(wellFormed), wellFormed);

    // Each malformed sequence between "a" and "z" comes back as U+FFFD (one
    // or more: how many is the library's choice), the letters as they were.
    for (const std::string bad : {
             "\x80",              // a lone continuation byte
             "\xFF",              // never in UTF-8
             "\xC0\xAF",          // an overlong '/'
             "\xED\xA0\x80",      // a surrogate
             "\xF4\x90\x80\x80",  // past U+10FFFF
             "\xE8\xA7",          // cut short
         }) {
        SCOPED_TRACE(testing::PrintToString(bad));
        for (const std::string& value : {"a" + bad + "z", "a" + bad}) {
            std::string back = RoundTrip(value);
            ASSERT_EQ(back.rfind('a', 0), 0u) << back;
            back.erase(0, 1);
            if (value.back() == 'z') {
                ASSERT_EQ(back.back(), 'z') << back;
                back.pop_back();
            }
            ASSERT_FALSE(back.empty());
            for (std::size_t at = 0; at < back.size(); at += 3) {
                EXPECT_EQ(back.substr(at, 3), kReplacement) << back;
            }
        }
    }
    // A malformed name as a key is made safe as well.
    const std::string text = JsonText(nlohmann::ordered_json{{"k\xFF", 1}});
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
}

TEST(JsonText, WritesOneLineWithMembersInTheOrderSet) {
    nlohmann::ordered_json value;
    value["zeta"] = 1;
    value["alpha"] = nlohmann::ordered_json::array({true, nullptr, "x"});
    value["size"] = std::uint64_t{18446744073709551615u};
    value["seconds"] = JsonRounded(12.34567, 3);
    value["nan"] = std::nan("");
    value["infinite"] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(JsonText(value), R"({"zeta":1,"alpha":[true,null,"x"],"size":18446744073709551615,)"
                               R"("seconds":12.346,"nan":null,"infinite":null})");
}

}  // namespace
