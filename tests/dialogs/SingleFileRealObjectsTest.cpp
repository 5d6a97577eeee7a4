// The single-file dialog with the program's own rights objects, as
// registered at start-up, on a real WMV made by ffmpeg: the protected copy
// appears at the composed path and its header names the composed
// licence-acquisition URL; the source is left as it was.

#include <sys/wait.h>

#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base64.h"
#include "ClassRegistry.h"
#include "CodePage.h"
#include "DialogTestSupport.h"
#include "ProtectedFile.h"
#include "RightsRegistration.h"
#include "SingleFileDialog.h"

namespace fs = std::filesystem;

namespace {

int RunQuiet(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Fresh secrets: 40 letters and digits, and 20 random bytes (never all zero)
// as base64.
std::string NewKeySeed() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string seed;
    for (int i = 0; i < 40; ++i) {
        seed += kAlphabet[random() % (sizeof kAlphabet - 1)];
    }
    return seed;
}

std::string NewSigningKey() {
    std::random_device random;
    std::vector<std::uint8_t> bytes(20);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    bytes[0] |= 1;
    return Base64Encode(bytes);
}

class SingleFileRealObjectsTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        m_registry = CClassRegistry::Instance().Save();
        ASSERT_EQ(RegisterRightsObjects(), S_OK);
    }
    void TearDown() override {
        CClassRegistry::Instance().Restore(m_registry);
        DialogTest::TearDown();
    }
    std::shared_ptr<const CClassRegistry::CState> m_registry;
};

TEST_F(SingleFileRealObjectsTest, ProtectsARealFileAtTheComposedPath) {
    if (RunQuiet("ffmpeg -version") != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    fs::create_directories(m_dir / "media");
    const std::string input = (m_dir / "media" / "clip.wmv").string();
    ASSERT_EQ(RunQuiet("ffmpeg -hide_banner -nostdin -v error -y -f lavfi "
                       "-i testsrc=size=160x120:rate=15 -t 1 -c:v wmv2 -f asf '" +
                       input + "'"),
              0);
    const std::string sourceBytes = ReadBytes(input);
    WriteConfig("[CONFIG]\r\nKeySeed=" + NewKeySeed() + "\r\nSigningKey=" + NewSigningKey() +
                "\r\nLicenseUrl=https://lic.example.org/drm/drm.aspx\r\nWidth=640\r\n");

    CSingleFileDiloag dlg;
    Run(dlg, [&](QWidget* w) {
        m_ui.QueueOpenFile(input);
        ClickButton(w, IDC_BTN_BROWSEFILE);
        TypeText(w, IDC_EDIT_VIDEOID, "V7");
        ClickButton(w, IDOK);
        const auto boxes = m_ui.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Utf8ToAnsi("加密成功!"));
    });

    const std::string output = (m_dir / "media" / "clip_drm.wmv").string();
    CProtectedFileInfo info;
    ASSERT_EQ(InspectProtectedFile(output, info), S_OK);
    EXPECT_TRUE(info.isProtected);
    EXPECT_EQ(info.header.LicenseUrl(),
              u"https://lic.example.org/drm/drm.aspx?id=V7&dlgx=640&dlgy=380");
    EXPECT_EQ(info.header.ContentId(), u"V7");
    EXPECT_EQ(ReadBytes(input), sourceBytes);
    EXPECT_EQ(RunQuiet("ffprobe -v error '" + output + "'"), 0);
}

}  // namespace
