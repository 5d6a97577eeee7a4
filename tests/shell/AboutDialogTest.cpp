// The About box shows the full version: the name line keeps the template's
// text, and the copyright line begins with the version block's file version
// and fits the label it is shown in.

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <string>

#include <gtest/gtest.h>

#include "res/PravolyVersion.h"
#include "res/Resources.h"
#include "shell/AboutDialog.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"

namespace {

class AboutDialogTest : public QtWidgetTest {
protected:
    CRecordingUiServices m_ui;
};

TEST_F(AboutDialogTest, CopyrightLineCarriesTheFullVersion) {
    const std::string expected =
        std::string("版本 ") + PRAVOLY_VERSION_TEXT + "  " + GetVersionInfo().legalCopyright;
    EXPECT_EQ(AboutVersionLine(), expected);
    EXPECT_EQ(std::string(PRAVOLY_VERSION_TEXT), "1.0.0.1");

    CAboutDialog about;
    WhenModalShown([&](QWidget* w) {
        auto* name = qobject_cast<QLabel*>(FindControl(w, "IDC_STATIC_1"));
        auto* copyright = qobject_cast<QLabel*>(FindControl(w, "IDC_STATIC_2"));
        auto* homePage = qobject_cast<QLabel*>(FindControl(w, "IDC_STATIC_4"));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(copyright, nullptr);
        ASSERT_NE(homePage, nullptr);
        EXPECT_EQ(name->text(), QStringLiteral("KestruneDRM视频加密器 1.0"));
        EXPECT_EQ(copyright->text(), QString::fromStdString(expected));
        // Nothing of the line is cut off at the label's edge.
        EXPECT_LE(QFontMetrics(copyright->font()).horizontalAdvance(copyright->text()),
                  copyright->width());
        EXPECT_FALSE(homePage->text().isEmpty());
        qobject_cast<QPushButton*>(FindControl(w, IDOK))->click();
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_TRUE(m_ui.Boxes().empty());
}

}  // namespace
