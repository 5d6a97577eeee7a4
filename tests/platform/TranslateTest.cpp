// Messages in the user's language: the placeholders of TrFormat, which
// locale variables ask for Chinese, and the catalogue of the build tree
// giving translations, reordered placeholders and the message table's texts
// with their line ends.

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/HResult.h"
#include "platform/com/MessageTable.h"
#include "platform/text/Translate.h"
#include "tests/support/ScopedMessageLanguage.h"

namespace {

// Checks message translation from the pieces up: placeholder substitution on plain strings, then
// the choice of language from environment variables, then whole messages looked up in the build
// tree's catalogue. The first two tests are tables whose failures print the row at fault. The last
// two choose a language through a scoped guard, so their results depend on where that guard's
// block begins and ends.
TEST(TrFormat, PutsEachArgumentAtItsPlaceholder) {
    struct CCase {
        const char* m_text;
        std::vector<std::string> m_args;
        const char* m_expected;
    };
    const CCase cases[] = {
        {"{1} of {2}", {"3", "9"}, "3 of 9"},
        {"{2} before {1}", {"a", "b"}, "b before a"},
        {"{1} and {1} again", {"x"}, "x and x again"},
        {"{1} and {3}", {"x", "y"}, "x and {3}"},  // no third argument
        {"{0}, {x}, {1", {"x"}, "{0}, {x}, {1"},   // not placeholders
        {"ends in {9}", {"1", "2", "3", "4", "5", "6", "7", "8", "nine"}, "ends in nine"},
        {"{1}", {"{2}"}, "{2}"},  // an argument is not read for placeholders
    };
    for (const CCase& c : cases) {
        // The views point into the strings of c.m_args, which outlive the call.
        std::vector<std::string_view> views(c.m_args.begin(), c.m_args.end());
        std::string out;
        // A braced argument list has its length fixed in the source, so the row's argument count
        // picks the call. Rows need one, two or nine arguments: the default branch reads views[0]
        // to views[8].
        switch (views.size()) {
            case 1:
                out = TrFormat(c.m_text, {views[0]});
                break;
            case 2:
                out = TrFormat(c.m_text, {views[0], views[1]});
                break;
            default:
                out = TrFormat(c.m_text, {views[0], views[1], views[2], views[3], views[4],
                                          views[5], views[6], views[7], views[8]});
                break;
        }
        EXPECT_EQ(out, c.m_expected) << c.m_text;
    }
}

// The first of LC_ALL, LC_MESSAGES and LANG that is set gives the locale. LANGUAGE then overrides
// it unless that locale is C or POSIX: with LANGUAGE=zh_CN, LANG=C.UTF-8 asks for Chinese but
// LANG=C does not.
TEST(LocaleAsksForChinese, ReadsTheVariablesAsGettextDoes) {
    struct CCase {
        std::vector<std::string> m_assignments;
        bool m_chinese;
    };
    const CCase cases[] = {
        {{}, false},
        {{"LANG=C"}, false},
        {{"LANG=en_US.UTF-8"}, false},
        {{"LANG=zh_CN.UTF-8"}, true},
        {{"LANG=zh_TW.Big5"}, true},
        {{"LANG=zh"}, true},
        {{"LANG=zu_ZA.UTF-8"}, false},  // "z" is not enough
        {{"LC_MESSAGES=zh_CN.GBK", "LANG=en_US.UTF-8"}, true},
        {{"LC_ALL=C", "LC_MESSAGES=zh_CN.UTF-8"}, false},
        {{"LC_ALL=zh_CN.UTF-8", "LANG=C"}, true},
        {{"LANGUAGE=zh_CN", "LANG=C.UTF-8"}, true},
        {{"LANGUAGE=zh_CN", "LANG=C"}, false},  // ignored under the plain locale
        {{"LANGUAGE=zh_CN", "LC_ALL=POSIX", "LANG=en_US.UTF-8"}, false},
        {{"LANGUAGE=en_GB:zh_CN", "LANG=zh_CN.UTF-8"}, false},
        {{"LANGUAGE=fr:de:zh_CN", "LANG=en_US.UTF-8"}, true},  // no catalogue before zh_CN
        {{"LANGUAGE=fr", "LANG=zh_CN.UTF-8"}, false},          // the list alone, as gettext
    };
    for (const CCase& c : cases) {
        // Lives for one pass of the loop, so a row's variables are gone before the next row sets
        // its own.
        const CScopedLocaleEnvironment environment(c.m_assignments);
        std::string shown;
        for (const std::string& a : c.m_assignments) {
            shown += a + " ";
        }
        EXPECT_EQ(LocaleAsksForChinese(), c.m_chinese) << shown;
    }
}

TEST(MessageLanguage, ChineseComesFromTheCatalogueAndEnglishFromTheCode) {
    // The English text is also the key the catalogue is searched by, so a change of wording here
    // has to be made there too.
    const char* const settings = "the settings file '{1}' has no {2} in section {3}";
    EXPECT_EQ(MessageLanguage(), EMessageLanguage::English);
    {
        // LANG=C shows that an explicit choice of Chinese does not need a Chinese locale.
        const CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=C"});
        ASSERT_EQ(chinese.Chosen(), EMessageLanguage::Chinese)
            << "no catalogue in the build tree's share/locale";
        // The translation puts {3} before {2}, so CONFIG comes ahead of KeySeed although the
        // arguments keep their order.
        EXPECT_EQ(TrFormat(settings, {"conf.ini", "KeySeed", "CONFIG"}),
                  "设置文件“conf.ini”的 CONFIG 节中没有 KeySeed");
        EXPECT_STREQ(Tr("not a message of ours"), "not a message of ours");
        // In gettext the empty message id stands for the catalogue's header, which must not come
        // back as a translation.
        EXPECT_STREQ(Tr(""), "");
        // The table's text keeps its line end; the catalogue knows it without.
        EXPECT_EQ(FormatMessageText(E_OUTOFMEMORY), "可用内存不足，无法完成操作。\r\n");
    }
    // The guard ended with the block, so the language is English again, as before it.
    EXPECT_EQ(MessageLanguage(), EMessageLanguage::English);
    EXPECT_EQ(TrFormat(settings, {"conf.ini", "KeySeed", "CONFIG"}),
              "the settings file 'conf.ini' has no KeySeed in section CONFIG");
    EXPECT_EQ(FormatMessageText(E_OUTOFMEMORY),
              "There was not enough free memory to finish the operation.\r\n");
}

TEST(MessageLanguage, TheLocaleDecidesForTheCommandLineTools) {
    {
        const CScopedMessageLanguage fromLocale(EMessageLanguage::FromLocale, {"LANG=zh_CN.UTF-8"});
        EXPECT_EQ(fromLocale.Chosen(), EMessageLanguage::Chinese);
        EXPECT_STREQ(Tr("no settings file is set"), "没有指定设置文件");
    }
    // Built after the first guard's block has closed, so the two settings do not overlap.
    const CScopedMessageLanguage fromLocale(EMessageLanguage::FromLocale, {"LANG=C"});
    EXPECT_EQ(fromLocale.Chosen(), EMessageLanguage::English);
    EXPECT_STREQ(Tr("no settings file is set"), "no settings file is set");
}

// The C library translates its error texts by LANGUAGE whenever the locale
// is not the plain one, whatever our message language is; SystemErrorText
// follows the message language instead. LANGUAGE=zh_CN under C.UTF-8 makes
// the C library answer in Chinese without a Chinese locale installed.
TEST(MessageLanguage, TheSystemsErrorTextFollowsTheMessageLanguage) {
    const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
    const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
    std::string library;  // the C library's own text, Chinese when it has one
    {
        const CScopedLocaleEnvironment environment({"LANGUAGE=zh_CN"});
        std::setlocale(LC_MESSAGES, "C.UTF-8");
        std::setlocale(LC_CTYPE, "C.UTF-8");
        ASSERT_EQ(MessageLanguage(), EMessageLanguage::English);
        library = std::strerror(ENOENT);
        EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory") << library;
        EXPECT_EQ(SystemErrorText(ENOSPC), "No space left on device");
        // An errno the C library has no text for keeps its number.
        EXPECT_EQ(SystemErrorText(9999), "Unknown error 9999");
    }
    std::setlocale(LC_MESSAGES, messages.c_str());
    std::setlocale(LC_CTYPE, ctype.c_str());

    const CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=C"});
    ASSERT_EQ(chinese.Chosen(), EMessageLanguage::Chinese)
        << "no catalogue in the build tree's share/locale";
    // In Chinese the text is the C library's own.
    EXPECT_EQ(SystemErrorText(ENOENT), library);
}

}  // namespace
