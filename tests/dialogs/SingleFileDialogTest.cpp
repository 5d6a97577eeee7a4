// The single-file encryption dialog, driven headless: its opening values,
// the two pickers, every message of the start button, the output path and
// the licence-acquisition URL it hands to the protection routine, and the
// refusals of a suffix that leaves the folder, of an output that is the
// source itself and of stored settings the settings dialog would refuse.

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigKeys.h"
#include "dialogs/SingleFileDialog.h"
#include "platform/text/CodePage.h"
#include "platform/ui/MessageMap.h"
#include "platform/uicore/UiServices.h"
#include "tests/dialogs/DialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Lets a test read what the last start kept.
class CPeekSingleFile : public CSingleFileDialog {
public:
    // Read after a click, this gives the member the dialog filled from the edit, which can differ
    // from what the edit still shows.
    const std::string& InputFile() const { return m_strInputFile; }
    // Holds the folder in its normalised form after a start: with "/out" typed it reads "/out/".
    // It stays empty when the start stops before the folder is read.
    const std::string& OutputDir() const { return m_strOutputDir; }
};

// Expected URLs begin with this page when the settings hold no LicenseUrl key. A key that is there
// but empty is refused instead.
const std::string kPage = DEFAULT_LICENCE_URL;

// Boxes pile up in m_ui over the life of a test, so a test that starts more than once calls
// m_ui.Clear() before the next start; otherwise ExpectOnlyBox would also count the earlier
// messages.
class SingleFileDialogTest : public DialogTest {
protected:
    // The one box of a start, owned by the dialog as the dialog's messages are.
    void ExpectOnlyBox(CWnd* owner, const char* utf8Text) {
        const auto boxes = m_ui.Boxes();
        // The count is asserted before boxes[0] is read, so an empty list ends this helper instead
        // of indexing past the end. A failure returns from the helper only; the calling test goes
        // on.
        ASSERT_EQ(boxes.size(), 1u);
        ExpectDialogBox(boxes[0], owner, utf8Text);
    }
    static void ExpectDialogBox(const CRecordingUiServices::Box& box, CWnd* owner,
                                const char* utf8Text) {
        // Boxes carry text in the ANSI code page while the literals here are UTF-8, so the
        // expected text is converted before the bytes are compared.
        EXPECT_EQ(box.text, Utf8ToAnsi(utf8Text));
        EXPECT_EQ(box.owner, owner);
        EXPECT_EQ(box.caption, AfxGetAppName());
        EXPECT_EQ(box.type, MB_OK);  // an OK button and no icon
    }
};

// The first part checks the class and its message map without showing anything; the second runs
// the dialog and reads the controls before any input reaches them.
TEST_F(SingleFileDialogTest, OpensWithTheOpeningValuesAndTheStartButtonFocused) {
    CSingleFileDialog dlg;
    EXPECT_STREQ(dlg.GetRuntimeClass()->m_lpszClassName, "CSingleFileDialog");
    EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CDialog)));

    // The map is read in declaration order, so reordering the three handlers in the dialog breaks
    // this test even if each button still works.
    const AFX_MSGMAP_ENTRY* entries = dlg.GetMessageMap()->lpEntries;
    const UINT ids[] = {IDC_BTN_BROWSEFILE, IDC_BTN_BROWSEDIR, IDOK};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].nMessage, WM_COMMAND);
        EXPECT_EQ(entries[i].nCode, BN_CLICKED);
        EXPECT_EQ(entries[i].nID, ids[i]);
    }
    // A zero message marks the end of the map, so a fourth handler added to the dialog fails here.
    EXPECT_EQ(entries[3].nMessage, 0u);

    const INT_PTR result = Run(dlg, [&](QWidget* w) {
        EXPECT_EQ(w->objectName(), QStringLiteral("IDD_129"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("加密单个文件"));
        EXPECT_EQ(ControlText(w, IDC_EDIT_INPUTFILE), "");
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "");
        EXPECT_EQ(ControlText(w, IDC_EDIT_VIDEOID), "1");
        EXPECT_EQ(ControlText(w, IDC_EDIT_SUFFIX), "_drm");
        EXPECT_EQ(ControlText(w, IDOK), "开始加密");
        EXPECT_EQ(w->focusWidget(), FindControl(w, IDOK));
        EXPECT_TRUE(m_ui.Boxes().empty());
        // Escape ends the dialog from inside the callback, which is where the IDCANCEL checked
        // below comes from.
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(fs::exists(ConfigPath()));  // the dialog writes no settings
}

// One dialog goes through cancel, choose, choose, cancel. The order matters: the first cancel must
// leave typed text alone, and the last must leave the previous choice alone.
TEST_F(SingleFileDialogTest, ChoosingAFileSetsTheInputAndResetsTheFolder) {
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        // A folder is typed first so that a cancelled picker can be seen to keep it and a chosen
        // file can be seen to replace it.
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/typed/folder");

        m_ui.QueueOpenFile(std::nullopt);  // cancelled: nothing changes
        ClickButton(w, IDC_BTN_BROWSEFILE);
        EXPECT_EQ(ControlText(w, IDC_EDIT_INPUTFILE), "");
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "/typed/folder");

        m_ui.QueueOpenFile("/media/clips/clip.wmv");
        ClickButton(w, IDC_BTN_BROWSEFILE);
        EXPECT_EQ(ControlText(w, IDC_EDIT_INPUTFILE), "/media/clips/clip.wmv");
        // The folder is the chosen path up to and including its last separator, and it overwrites
        // what was typed.
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "/media/clips/");

        // A file directly under the root leaves just "/" as the folder, not an empty text, which
        // the start button would refuse.
        m_ui.QueueOpenFile("/clip.wmv");
        ClickButton(w, IDC_BTN_BROWSEFILE);
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "/");

        m_ui.QueueOpenFile(std::nullopt);
        ClickButton(w, IDC_BTN_BROWSEFILE);
        EXPECT_EQ(ControlText(w, IDC_EDIT_INPUTFILE), "/clip.wmv");
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "/");
    });
    const auto calls = m_ui.OpenFileCalls();
    // Cancelled pickers count as calls too: two cancels and two choices make four.
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.owner, &dlg);
        EXPECT_EQ(call.request.defExt, "wmv");
        EXPECT_EQ(call.request.initialFileName, "*.wmv");
        EXPECT_EQ(call.request.flags, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER);
        EXPECT_EQ(call.request.filter, "WMV File(*.wmv)|*.wmv||");
    }
    EXPECT_TRUE(m_ui.Boxes().empty());
}

// The rows run in order on one dialog, and each expected text depends on the rows before it. "no
// path" expects "/srv/protected" because the row above set it, so rows can't be moved freely.
TEST_F(SingleFileDialogTest, TheFolderBrowserFillsTheFolderOnlyWithAPath) {
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/typed");
        const struct {
            const char* name;
            CFolderChoice answer;
            const char* shown;
        } cases[] = {
            {"cancel", CFolderChoice::Cancelled(), "/typed"},
            {"path", CFolderChoice::Chosen("/srv/protected"), "/srv/protected"},
            {"no path", CFolderChoice::ChosenWithoutPath(), "/srv/protected"},
            {"cancel again", CFolderChoice::Cancelled(), "/srv/protected"},
            {"root", CFolderChoice::Chosen("/"), "/"},
        };
        for (const auto& c : cases) {
            m_ui.QueueFolder(c.answer);
            ClickButton(w, IDC_BTN_BROWSEDIR);
            EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), c.shown) << c.name;
        }
        // Browsing for a folder leaves the input file alone, whereas choosing an input file
        // rewrites the folder.
        EXPECT_EQ(ControlText(w, IDC_EDIT_INPUTFILE), "");
    });
    const auto calls = m_ui.FolderCalls();
    ASSERT_EQ(calls.size(), 5u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.owner, &dlg);
        EXPECT_EQ(call.title, Utf8ToAnsi("请选择加密后的文件保存目录:"));
        EXPECT_EQ(call.flags, BIF_RETURNONLYFSDIRS);
    }
}

TEST_F(SingleFileDialogTest, AnEmptyInputOrFolderIsReportedAndNothingRuns) {
    CStandInRights rights;
    const struct {
        const char* input;
        const char* folder;
        const char* message;
        const char* keptFolder;  // what the dialog read of the folder
    } cases[] = {
        {"", "", "请选择要加密的视频文件", ""},
        {"", "/out", "请选择要加密的视频文件", ""},  // the folder is not even read
        {"/media/clip.wmv", "", "请选择保存的目录", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        m_ui.Clear();
        // Each row gets a new dialog, so the kept folder starts empty and an empty result can't be
        // confused with a value left by an earlier row.
        CPeekSingleFile dlg;
        Run(dlg, [&](QWidget* w) {
            TypeText(w, IDC_EDIT_INPUTFILE, c.input);
            TypeText(w, IDC_EDIT_OUTPUTDIR, c.folder);
            ClickButton(w, IDOK);
            ExpectOnlyBox(&dlg, c.message);
            EXPECT_EQ(dlg.InputFile(), c.input);
            EXPECT_EQ(dlg.OutputDir(), c.keptFolder);
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), c.folder);
        });
    }
    // Checked once after the three rows: a refused start doesn't even create a protection object,
    // let alone run one.
    EXPECT_EQ(rights.Created(), 0);
    EXPECT_TRUE(rights.Runs().empty());
}

// Three starts on one open dialog show that the edits are read again each time and that nothing
// from an earlier job leaks into the next.
TEST_F(SingleFileDialogTest, StartHandsTheFourTextsOverAndStaysOpen) {
    CStandInRights rights;
    CPeekSingleFile dlg;
    const INT_PTR result = Run(dlg, [&](QWidget* w) {
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/out");
        TypeText(w, IDC_EDIT_VIDEOID, "42");
        // Focus is put on the start button explicitly, after the typing, so that Return is
        // delivered with that button focused.
        FindControl(w, IDOK)->setFocus();
        PressKey(w, Qt::Key_Return);  // Enter presses "开始加密"

        // A failed ASSERT here leaves the callback, not the whole test. It also guards the index
        // on the next line.
        ASSERT_EQ(rights.Runs().size(), 1u);
        const CHandOver run = rights.Runs()[0];
        EXPECT_EQ(run.input, "/media/clip.wmv");
        // The output is folder, separator, name without extension, suffix, extension: "/out" + "/"
        // + "clip" + "_drm" + ".wmv".
        EXPECT_EQ(run.output, "/out/clip_drm.wmv");
        // With no settings file the window size is 502 by 370. These differ from the 512 and 380
        // used when just one of the two sizes is set.
        EXPECT_EQ(run.url, kPage + "?id=42&dlgx=502&dlgy=370");
        EXPECT_EQ(run.id, "42");
        EXPECT_EQ(run.keyId, "42");
        ExpectOnlyBox(&dlg, "加密成功!");

        // The dialog stays as it was, ready for the next file.
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "/out");
        EXPECT_EQ(ControlText(w, IDC_EDIT_SUFFIX), "_drm");
        // The normalised folder is kept in the member only; the edit checked above still shows
        // "/out" without the separator.
        EXPECT_EQ(dlg.OutputDir(), "/out/");

        // A second start runs with what the edits hold now; an ID is passed
        // as typed and only its query value is encoded.
        m_ui.Clear();
        // Two dots show that the extension starts at the last one. With an empty suffix the name
        // comes out unchanged, "a.b.wmv", and the different folder keeps it from being the source.
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/a.b.wmv");
        TypeText(w, IDC_EDIT_SUFFIX, "");
        TypeText(w, IDC_EDIT_VIDEOID, "a&b c");
        ClickButton(w, IDOK);
        ASSERT_EQ(rights.Runs().size(), 2u);
        EXPECT_EQ(rights.Runs()[1].output, "/out/a.b.wmv");
        // "&" becomes %26 and the space %20. Left as typed, the "&" would end the id value early
        // and start another query parameter.
        EXPECT_EQ(rights.Runs()[1].url, kPage + "?id=a%26b%20c&dlgx=502&dlgy=370");
        EXPECT_EQ(rights.Runs()[1].id, "a&b c");
        ExpectOnlyBox(&dlg, "加密成功!");

        // An empty ID is neither refused nor filled in.
        m_ui.Clear();
        // The only dot is in the folder name. It must not be taken for an extension, so the suffix
        // goes at the very end and gives "clip_drm".
        TypeText(w, IDC_EDIT_INPUTFILE, "/my.media/clip");
        TypeText(w, IDC_EDIT_SUFFIX, "_drm");
        TypeText(w, IDC_EDIT_VIDEOID, "");
        ClickButton(w, IDOK);
        ASSERT_EQ(rights.Runs().size(), 3u);
        EXPECT_EQ(rights.Runs()[2].output, "/out/clip_drm");
        EXPECT_EQ(rights.Runs()[2].url, kPage + "?id=&dlgx=502&dlgy=370");
        EXPECT_EQ(rights.Runs()[2].id, "");
        ExpectOnlyBox(&dlg, "加密成功!");
        EXPECT_TRUE(w->isVisible());
    });
    // None of the three starts ended the dialog; a start that closed it as accepted would have
    // returned IDOK.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(SingleFileDialogTest, OnlyStatusZeroCountsAsSuccess) {
    CStandInRights rights;
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/out");

        // A failing protection reports its own error first (no owner, no
        // title), then the dialog says it failed.
        rights.SetFinalStatus(E_FAIL);
        ::testing::internal::CaptureStderr();
        ClickButton(w, IDOK);
        // The capture covers just the first click. It has to be collected before the later starts,
        // and its text is compared with the first box below.
        const std::string err = ::testing::internal::GetCapturedStderr();
        auto boxes = m_ui.Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].caption, "");
        EXPECT_EQ(err, "COM Exception: " + boxes[0].text + "\n");
        ExpectDialogBox(boxes[1], &dlg, "加密失败!");

        // A status that is not a failure but not 0 either.
        m_ui.Clear();
        // S_FALSE passes the usual SUCCEEDED test, so this case fails if the dialog checks for
        // "not a failure" instead of comparing with zero. No error is reported for it, hence a
        // single box.
        rights.SetFinalStatus(S_FALSE);
        ClickButton(w, IDOK);
        ExpectOnlyBox(&dlg, "加密失败!");

        // And the next success is reported as such.
        m_ui.Clear();
        rights.SetFinalStatus(S_OK);
        ClickButton(w, IDOK);
        ExpectOnlyBox(&dlg, "加密成功!");
        EXPECT_TRUE(w->isVisible());
    });
    // The two unsuccessful jobs also reached the protection object; their status came from the run
    // and not from an earlier refusal.
    EXPECT_EQ(rights.Runs().size(), 3u);
}

TEST_F(SingleFileDialogTest, TheFolderIsNormalisedToOneSeparator) {
    CStandInRights rights;
    // Trailing separators are dropped and one is put back, so "///" becomes "/" and not an empty
    // folder. A relative folder stays relative: "out" gives "out/clip_drm.wmv".
    const struct {
        const char* folder;
        const char* kept;
        const char* output;
    } cases[] = {
        {"/out", "/out/", "/out/clip_drm.wmv"},
        {"/out/", "/out/", "/out/clip_drm.wmv"},
        {"/out///", "/out/", "/out/clip_drm.wmv"},
        {"/", "/", "/clip_drm.wmv"},
        {"///", "/", "/clip_drm.wmv"},
        {"out", "out/", "out/clip_drm.wmv"},
        {"/a\\b\\", "/a\\b\\/", "/a\\b\\/clip_drm.wmv"},  // '\' is no separator here
    };
    CPeekSingleFile dlg;
    Run(dlg, [&](QWidget* w) {
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
        for (const auto& c : cases) {
            TypeText(w, IDC_EDIT_OUTPUTDIR, c.folder);
            const std::size_t before = rights.Runs().size();
            ClickButton(w, IDOK);
            // Comparing with the count taken before the click proves that back() below is this
            // row's run and not the previous one's.
            ASSERT_EQ(rights.Runs().size(), before + 1) << c.folder;
            EXPECT_EQ(rights.Runs().back().output, c.output) << c.folder;
            EXPECT_EQ(dlg.OutputDir(), c.kept) << c.folder;
            EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), c.folder);  // as typed
        }
    });
}

TEST_F(SingleFileDialogTest, SizeAndPageAreReadFromTheSettingsAtEachStart) {
    CStandInRights rights;
    // With neither size set the query has 502 and 370; with one set, the other falls back to 512
    // or 380. Width=0 with Height=400 gives the same query as leaving Width out.
    const struct {
        const char* config;
        const char* query;
    } cases[] = {
        {"", "?id=1&dlgx=502&dlgy=370"},
        {"[CONFIG]\r\nHeight=400\r\n", "?id=1&dlgx=512&dlgy=400"},
        {"[CONFIG]\r\nWidth=600\r\n", "?id=1&dlgx=600&dlgy=380"},
        {"[CONFIG]\r\nWidth=600\r\nHeight=400\r\n", "?id=1&dlgx=600&dlgy=400"},
        {"[CONFIG]\r\nWidth=0\r\nHeight=400\r\n", "?id=1&dlgx=512&dlgy=400"},
    };
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/out");
        for (const auto& c : cases) {
            // The settings change while the dialog stays open, so a dialog that read them once at
            // opening would fail from the second row on.
            WriteConfig(c.config);
            ClickButton(w, IDOK);
            EXPECT_EQ(rights.Runs().back().url, kPage + c.query) << c.config;
        }
        // The page URL too; its own query is joined with "&".
        WriteConfig("[CONFIG]\r\nLicenseUrl=https://lic.example.org/p?x=1\r\nWidth=700\r\n");
        ClickButton(w, IDOK);
        // This file sets no Height, so 380 is used beside the stored 700.
        EXPECT_EQ(rights.Runs().back().url, "https://lic.example.org/p?x=1&id=1&dlgx=700&dlgy=380");
    });
    // Five rows and the page case make six runs. A refused start would leave back() showing an
    // older run, and this total would then fall short.
    EXPECT_EQ(rights.Runs().size(), std::size(cases) + 1);
}

// Every entry below root with its contents, to show that nothing was written.
std::string TreeOf(const fs::path& root) {
    // The listing is built from paths, one per line, so an entry that is added, removed or renamed
    // below root changes the text.
    std::string listing;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        listing += entry.path().string() + "\n";
    }
    return listing;
}

TEST_F(SingleFileDialogTest, ASuffixThatLeavesTheFolderIsRefusedAndNothingIsWritten) {
    CStandInRights rights;
    const fs::path media = m_dir / "media";
    fs::create_directories(media);
    fs::create_directories(m_dir / "out");
    const fs::path input = media / "clip.wmv";
    std::ofstream(input, std::ios::binary) << "source bytes";
    // Taken after the set-up and before the first start, so any file or folder a refused job
    // leaves behind shows up as a difference.
    const std::string before = TreeOf(m_dir);

    // The suffix is judged first, then the composed name. A backslash is refused in a suffix
    // although the folder edit accepts it as an ordinary character. In the last two rows the
    // suffix is empty and the input is at fault: "media/" has no file name, and "media/.." would
    // give the output name "..".
    const struct {
        std::string input;
        const char* suffix;
        const char* message;
    } cases[] = {
        {input.string(), "/../elsewhere/x", "文件后缀中不能有路径分隔符 / 或 \\，请更改文件后缀"},
        {input.string(), "/x", "文件后缀中不能有路径分隔符 / 或 \\，请更改文件后缀"},
        {input.string(), "..\\..\\x", "文件后缀中不能有路径分隔符 / 或 \\，请更改文件后缀"},
        {input.string(), ".", "文件后缀不能是 . 或 ..，请更改文件后缀"},
        {input.string(), "..", "文件后缀不能是 . 或 ..，请更改文件后缀"},
        {media.string() + "/", "", "输出文件名为空，请更改文件后缀"},
        {(media / "..").string(), "", "输出文件名不能是 . 或 ..，请更改文件后缀"},
    };
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        // The folder is typed once for the whole table; a refusal leaves the edits as they are, so
        // it still stands for the later rows.
        TypeText(w, IDC_EDIT_OUTPUTDIR, (m_dir / "out").string());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.suffix);
            m_ui.Clear();
            TypeText(w, IDC_EDIT_INPUTFILE, c.input);
            TypeText(w, IDC_EDIT_SUFFIX, c.suffix);
            ClickButton(w, IDOK);
            ExpectOnlyBox(&dlg, c.message);
            EXPECT_TRUE(w->isVisible());
        }
    });
    EXPECT_TRUE(rights.Runs().empty());
    EXPECT_EQ(TreeOf(m_dir), before);
    EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(SingleFileDialogTest, AStoredSettingTheSettingsDialogWouldRefuseStopsTheJob) {
    CStandInRights rights;
    // An empty LicenseUrl is refused, while a missing one falls back to the default page. The
    // Height row doesn't fit in 32 bits, and its message must still quote the stored digits whole,
    // not a wrapped number.
    const struct {
        const char* config;
        const char* message;
    } cases[] = {
        {"LicenseUrl=javascript:alert(1)",
         "设置文件 conf.ini 中的 LicenseUrl 无效（javascript:alert(1)）：请在“设置”中输入以 "
         "http:// 或 https:// 开头的发放证书网址"},
        {"LicenseUrl=",
         "设置文件 conf.ini 中的 LicenseUrl 为空：请在“设置”中输入以 http:// 或 https:// "
         "开头的发放证书网址"},
        {"Width=-5",
         "设置文件 conf.ini 中的 Width 无效（-5）：证书窗口的宽度须为 0 到 2000 之间的整数，"
         "请在“设置”中修改"},
        {"Height=-99999999999",
         "设置文件 conf.ini 中的 Height 无效（-99999999999）：证书窗口的高度须为 0 到 2000 "
         "之间的整数，请在“设置”中修改"},
    };
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/out");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.config);
            m_ui.Clear();
            // The file is written anew for each row, so one message can't be caused by the bad
            // value of the row before.
            WriteConfig(std::string("[CONFIG]\r\n") + c.config + "\r\n");
            ClickButton(w, IDOK);
            ExpectOnlyBox(&dlg, c.message);
        }
        // Mended, the next start runs.
        m_ui.Clear();
        WriteConfig("[CONFIG]\r\nHeight=99\r\n");
        ClickButton(w, IDOK);
        ExpectOnlyBox(&dlg, "加密成功!");
    });
    // Exactly one run, the mended one, so the four refused settings never reached the protection
    // object.
    ASSERT_EQ(rights.Runs().size(), 1u);
    // Height 99 is inside the allowed 0 to 2000 and is used as stored; the width, not being set,
    // falls back to 512.
    EXPECT_EQ(rights.Runs()[0].url, kPage + "?id=1&dlgx=512&dlgy=99");
}

// Sameness has to be decided on what the paths lead to, not on their spelling, so the set-up makes
// several routes to one file.
TEST_F(SingleFileDialogTest, AnOutputThatIsTheSourceIsRefusedBeforeProtection) {
    CStandInRights rights;
    const fs::path media = m_dir / "media";
    fs::create_directories(media);
    const fs::path input = media / "clip.wmv";
    const std::string sourceBytes = "source bytes, kept as they are";
    std::ofstream(input, std::ios::binary) << sourceBytes;
    // The time is kept as well as the bytes, so that rewriting the source with identical content
    // would also be noticed.
    const auto sourceTime = fs::last_write_time(input);
    // Through this link "alias/clip.wmv" and "media/clip.wmv" are one file under two spellings.
    fs::create_directory_symlink(media, m_dir / "alias");
    fs::create_directories(m_dir / "links");
    // Here the folder is a different one and just the file is a link: the composed output
    // "links/clip.wmv" leads back to the source.
    fs::create_symlink(input, m_dir / "links" / "clip.wmv");
    fs::create_directories(m_dir / "elsewhere");

    // Comparing text would miss the linked and respelled rows; "alias/../media" leads to media,
    // since the link's parent is m_dir. The missing source shows the opposite need: no file exists
    // to compare, yet input and output are both "gone.wmv" in m_dir. The last two rows guard
    // against refusing too much.
    const struct {
        const char* name;
        std::string input;
        std::string folder;
        std::string suffix;
        bool refused;
    } cases[] = {
        {"same folder, empty suffix", input.string(), media.string(), "", true},
        {"same folder typed with separators", input.string(), media.string() + "//", "", true},
        {"a linked folder", input.string(), (m_dir / "alias").string(), "", true},
        {"a link to the source", input.string(), (m_dir / "links").string(), "", true},
        {"the path typed another way", (m_dir / "media/./clip.wmv").string(),
         (m_dir / "alias/../media").string(), "", true},
        {"a source that is not there", (m_dir / "gone.wmv").string(), m_dir.string(), "", true},
        {"same folder with a suffix", input.string(), media.string(), "_drm", false},
        {"another folder, empty suffix", input.string(), (m_dir / "elsewhere").string(), "", false},
    };
    CSingleFileDialog dlg;
    Run(dlg, [&](QWidget* w) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            m_ui.Clear();
            const std::size_t before = rights.Runs().size();
            TypeText(w, IDC_EDIT_INPUTFILE, c.input);
            TypeText(w, IDC_EDIT_OUTPUTDIR, c.folder);
            TypeText(w, IDC_EDIT_SUFFIX, c.suffix);
            ClickButton(w, IDOK);
            if (c.refused) {
                ExpectOnlyBox(&dlg, "输出文件与源文件相同，请更改文件后缀或保存目录");
                EXPECT_EQ(rights.Runs().size(), before);
            } else {
                ExpectOnlyBox(&dlg, "加密成功!");
                EXPECT_EQ(rights.Runs().size(), before + 1);
            }
            EXPECT_TRUE(w->isVisible());
        }
    });
    EXPECT_EQ(ReadBytes(input), sourceBytes);
    EXPECT_EQ(fs::last_write_time(input), sourceTime);
    // The link must still be a link; an output written by replacing the name would have left a
    // regular file there.
    EXPECT_TRUE(fs::is_symlink(m_dir / "links" / "clip.wmv"));
    // Only the two jobs that were let through reached the protect object.
    ASSERT_EQ(rights.Runs().size(), 2u);
    // Runs are in row order: the suffixed copy beside the source first, then the unchanged name in
    // another folder.
    EXPECT_EQ(rights.Runs()[0].output, (media / "clip_drm.wmv").string());
    EXPECT_EQ(rights.Runs()[1].output, (m_dir / "elsewhere" / "clip.wmv").string());
}

TEST_F(SingleFileDialogTest, ADoubleByteFolderNameKeepsItsLastCharacter) {
    // In code page 936, 0x95 0x5C is one character whose second byte has the
    // code of '\'.
    struct CRestoreCodePage {
        // SetAnsiCodePage returns the page it replaces, and that value is stored here when the
        // struct is initialised.
        UINT previous;
        // Restoring in a destructor also covers a test that stops early. As the first local it is
        // destroyed last, so the dialog is torn down while code page 936 is still set.
        ~CRestoreCodePage() { SetAnsiCodePage(previous); }
    } restore{SetAnsiCodePage(CP_GBK)};
    const std::string ch = "\x95\x5C";
    // The character is both the last one of the folder and the whole name of the file, so both the
    // folder split and the extension split have to cope with its second byte.
    const std::string input = "/media/" + ch + "/" + ch + ".wmv";

    CStandInRights rights;
    CPeekSingleFile dlg;
    Run(dlg, [&](QWidget* w) {
        m_ui.QueueOpenFile(input);
        ClickButton(w, IDC_BTN_BROWSEFILE);
        // Read through the dialog to compare the raw code page bytes; ControlText gives the
        // displayed character instead.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_INPUTFILE), input);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_EDIT_OUTPUTDIR), "/media/" + ch + "/");
        EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "/media/昞/");  // shown as the character

        // No, one and three trailing separators must give the same result. Taking the byte 0x5C
        // for a separator would strip half of the character or leave out the "/" that has to
        // follow it.
        for (const std::string& folder : {"/out/" + ch, "/out/" + ch + "/", "/out/" + ch + "///"}) {
            m_ui.Clear();
            // The folder is set through the dialog because these are code page bytes, not the
            // UTF-8 text given to TypeText elsewhere.
            dlg.SetDlgItemText(IDC_EDIT_OUTPUTDIR, folder.c_str());
            ClickButton(w, IDOK);
            ASSERT_FALSE(rights.Runs().empty());
            EXPECT_EQ(rights.Runs().back().input, input);
            EXPECT_EQ(rights.Runs().back().output, "/out/" + ch + "/" + ch + "_drm.wmv");
            EXPECT_EQ(dlg.OutputDir(), "/out/" + ch + "/");
            const auto boxes = m_ui.Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            // The page is named explicitly here, so the expected bytes are those of code page 936,
            // the one in force while the message was made.
            EXPECT_EQ(boxes[0].text, Utf8ToAnsi("加密成功!", CP_GBK));
        }
    });
    EXPECT_EQ(rights.Runs().size(), 3u);
}

}  // namespace
