// The single-file dialog with the program's own rights objects, as
// registered at start-up, on a real WMV made by ffmpeg: the protected copy
// appears at the composed path and its header names the composed
// licence-acquisition URL; the source is left as it was. A truncated file is
// refused in Chinese, as the desktop program speaks under any locale.

#include <QWidget>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialogs/SingleFileDialog.h"
#include "platform/text/CodePage.h"
#include "rights/ProtectedFile.h"
#include "tests/dialogs/DialogTestSupport.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/RealRights.h"
#include "tests/support/ScopedMessageLanguage.h"
#include "tests/support/StatusAssert.h"

namespace fs = std::filesystem;

namespace {

class SingleFileRealObjectsTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        m_rights = std::make_unique<CRealRightsObjects>();
        ASSERT_EQ(m_rights->Status(), S_OK);
    }
    void TearDown() override {
        m_rights.reset();
        DialogTest::TearDown();
    }
    std::unique_ptr<CRealRightsObjects> m_rights;
};

TEST_F(SingleFileRealObjectsTest, RefusesATruncatedFileInChineseUnderThePlainLocale) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    fs::create_directories(m_dir / "media");
    const std::string input = (m_dir / "media" / "cut.wmv").string();
    ASSERT_TRUE(IsOk(MakeMedia(input, TEST_LAVFI_VIDEO "-t 1 -c:v wmv2 -f asf")));
    // Cut inside the data packets, well after the header.
    fs::resize_file(input, fs::file_size(input) * 2 / 3);
    const std::unique_ptr<CSecrets> secrets = MakeSecrets();
    WriteConfig("[CONFIG]\r\nKeySeed=" + secrets->m_seedText +
                "\r\nSigningKey=" + secrets->m_signingKeyText +
                "\r\nLicenseUrl=https://lic.example.org/drm/drm.aspx\r\n");

    // As the desktop program chooses at start-up, under the plain locale.
    const CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=C"});
    ASSERT_EQ(chinese.Chosen(), EMessageLanguage::Chinese)
        << "no catalogue in the build tree's share/locale";
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        m_ui.QueueOpenFile(input);
        ClickButton(w, IDC_BTN_BROWSEFILE);
        TypeText(w, IDC_EDIT_VIDEOID, "V7");
        ClickButton(w, IDOK);
        const auto boxes = m_ui.Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        // The status's text and the detail saying where the file ends, both
        // Chinese.
        const std::string text = AnsiToUtf8(boxes[0].text);
        EXPECT_EQ(text.find("The input file"), std::string::npos) << text;
        EXPECT_NE(text.find("输入文件不完整：文件在内容结束之前就结束了。"), std::string::npos)
            << text;
        EXPECT_NE(text.find("文件在 Data Object 中被截断：Data Object 有 "), std::string::npos)
            << text;
        EXPECT_NE(text.find("cut.wmv"), std::string::npos) << text;
        EXPECT_EQ(boxes[1].text, Utf8ToAnsi("加密失败!"));
    });
    EXPECT_FALSE(fs::exists(m_dir / "media" / "cut_drm.wmv"));
}

TEST_F(SingleFileRealObjectsTest, ProtectsARealFileAtTheComposedPath) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    fs::create_directories(m_dir / "media");
    const std::string input = (m_dir / "media" / "clip.wmv").string();
    ASSERT_TRUE(IsOk(MakeMedia(input, TEST_LAVFI_VIDEO "-t 1 -c:v wmv2 -f asf")));
    const std::string sourceBytes = ReadBytes(input);
    const std::unique_ptr<CSecrets> secrets = MakeSecrets();
    WriteConfig("[CONFIG]\r\nKeySeed=" + secrets->m_seedText +
                "\r\nSigningKey=" + secrets->m_signingKeyText +
                "\r\nLicenseUrl=https://lic.example.org/drm/drm.aspx\r\nWidth=640\r\n");

    CSingleFileDialog dlg;
    ::testing::internal::CaptureStderr();
    Run(dlg, [&](QWidget* w) {
        m_ui.QueueOpenFile(input);
        ClickButton(w, IDC_BTN_BROWSEFILE);
        TypeText(w, IDC_EDIT_VIDEOID, "V7");
        ClickButton(w, IDOK);
        const auto boxes = m_ui.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Utf8ToAnsi("加密成功!"));
    });
    const std::string log = ::testing::internal::GetCapturedStderr();

    const std::string output = (m_dir / "media" / "clip_drm.wmv").string();
    // The log says where the copy went.
    EXPECT_NE(log.find(Utf8ToAnsi("加密成功，副本已写到：") + output + "\n"), std::string::npos)
        << log;
    CProtectedFileInfo info;
    ASSERT_EQ(InspectProtectedFile(output, info), S_OK);
    EXPECT_TRUE(info.isProtected);
    EXPECT_EQ(info.protection.header.LicenceUrl(),
              u"https://lic.example.org/drm/drm.aspx?id=V7&dlgx=640&dlgy=380");
    EXPECT_EQ(info.protection.header.ContentId(), u"V7");
    EXPECT_EQ(ReadBytes(input), sourceBytes);
    EXPECT_TRUE(Probe(output).m_ok);
}

}  // namespace
