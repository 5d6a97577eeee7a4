/*
 * Prepares the surroundings of a dialog test and acts on the controls of an open dialog. SetUp
 * leaves the global store empty and aimed at the temporary conf.ini, so a test can write that file
 * before a dialog loads it. Run then enters the modal loop, where the control helpers work on the
 * window handed to its callback.
 */
#include "tests/dialogs/DialogTestSupport.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "config/IniFile.h"

namespace fs = std::filesystem;

void DialogTest::SetUp() {
    m_folder = std::make_unique<CTempFolder>("pravoly-dialogs-");
    ASSERT_FALSE(m_folder->Root().empty());
    m_dir = m_folder->Root();
    // The store keeps its lines when a file cannot be read, so an empty file
    // is loaded first: every test starts as the program does, with none.
    const fs::path empty = m_dir / "empty.ini";
    std::ofstream(empty).close();
    g_iniFile.SetFileName(empty.c_str());
    g_iniFile.Load();
    fs::remove(empty);
    g_iniFile.SetFileName(ConfigPath().c_str());
}

void DialogTest::TearDown() {
    // The store lets go of conf.ini before the folder that holds it is released.
    g_iniFile.SetFileName("");
    m_folder.reset();
    QtWidgetTest::TearDown();
}

INT_PTR DialogTest::Run(CDialog& dlg, const std::function<void(QWidget*)>& body) {
    WhenModalShown([&](QWidget* w) {
        body(w);
        // A body that closed the dialog itself keeps its result: after an accepted IDOK, no
        // IDCANCEL follows.
        if (dlg.GetSafeHwnd() != nullptr && w->isVisible()) {
            dlg.EndDialog(IDCANCEL);
        }
    });
    return dlg.DoModal();
}

void DialogTest::WriteConfig(const std::string& bytes) const {
    std::ofstream(ConfigPath(), std::ios::binary) << bytes;
}

std::string DialogTest::ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ControlText(QWidget* window, int id) {
    QWidget* control = FindControl(window, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text().toStdString();
    }
    ADD_FAILURE() << "no edit or button " << id;
    return {};
}

void TypeText(QWidget* window, int id, const std::string& utf8) {
    auto* edit = qobject_cast<QLineEdit*>(FindControl(window, id));
    // ASSERT_NE leaves this helper only; the calling test runs on.
    ASSERT_NE(edit, nullptr) << id;
    edit->setFocus();
    edit->selectAll();
    // insert replaces the selection, so an empty text clears the field.
    edit->insert(QString::fromStdString(utf8));
}

void ClickButton(QWidget* window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(FindControl(window, id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}
