/*
 * Answers the framework's requests for message boxes, file names and folders with modal Qt
 * dialogs, converting ANSI text to QString on the way in and results back to ANSI. MessageBox
 * moves to the GUI thread when needed; ShowMessageBox then derives buttons and icon from the bits
 * of the type and maps the click back to an ID code. The two file dialogs run on the calling
 * thread, so they have to be called on the GUI thread. Nothing is kept between calls.
 */
#include "platform/ui/QtUiServices.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <vector>

#include "platform/ui/QtText.h"
#include "platform/ui/Wnd.h"

namespace {

QWidget* OwnerWidget(CWnd* owner) {
    return owner ? owner->GetSafeHwnd() : nullptr;
}

// Ties a Qt button to its label and to the ID code the caller gets back. The text points at a
// literal, so copies can share it.
struct BoxButton {
    QMessageBox::StandardButton standard;
    const char* text;  // UTF-8
    int result;
};

// The order counts: the default-button bits of the type select a button by its index in this list.
// A type without a case of its own gets a lone OK button.
std::vector<BoxButton> ButtonsOf(UINT type) {
    const BoxButton ok{QMessageBox::Ok, "确定", IDOK};
    const BoxButton cancel{QMessageBox::Cancel, "取消", IDCANCEL};
    const BoxButton abort{QMessageBox::Abort, "中止(&A)", IDABORT};
    const BoxButton retry{QMessageBox::Retry, "重试(&R)", IDRETRY};
    const BoxButton ignore{QMessageBox::Ignore, "忽略(&I)", IDIGNORE};
    const BoxButton yes{QMessageBox::Yes, "是(&Y)", IDYES};
    const BoxButton no{QMessageBox::No, "否(&N)", IDNO};
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {ok, cancel};
        case MB_ABORTRETRYIGNORE:
            return {abort, retry, ignore};
        case MB_YESNOCANCEL:
            return {yes, no, cancel};
        case MB_YESNO:
            return {yes, no};
        case MB_RETRYCANCEL:
            return {retry, cancel};
        default:
            return {ok};
    }
}

// The icon bits are compared as one value under the mask, not tested one by one.
QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND:
            return QMessageBox::Critical;
        case MB_ICONQUESTION:
            return QMessageBox::Question;
        case MB_ICONEXCLAMATION:
            return QMessageBox::Warning;
        case MB_ICONASTERISK:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, UINT type) {
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowTitle(caption);
    // Keeps Qt from reading a message that happens to contain tags as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(IconOf(type));
    const std::vector<BoxButton> buttons = ButtonsOf(type);
    // The default-button field starts at bit 8, so 0x100 gives index 1, the second button. An
    // index past the end, such as 2 with only OK and Cancel, falls back to the first button.
    const std::size_t defaultIndex =
        ((type & MB_DEFMASK) >> 8) < buttons.size() ? (type & MB_DEFMASK) >> 8 : 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        QPushButton* button = box.addButton(buttons[i].standard);
        // Replaces Qt's own label, so the text does not depend on an installed translation.
        button->setText(Utf8ToQString(buttons[i].text));
        if (i == defaultIndex) {
            box.setDefaultButton(button);
        }
    }
    box.exec();
    // The click is matched by its standard button, so labels can change without affecting the
    // result.
    const QMessageBox::StandardButton clicked = box.standardButton(box.clickedButton());
    for (const BoxButton& button : buttons) {
        if (button.standard == clicked) {
            return button.result;
        }
    }
    // Closed without a button: the box's cancelling answer.
    return buttons.size() == 1 ? buttons.front().result : IDCANCEL;
}

}  // namespace

// Takes the parts between the bars in pairs; a last part without a partner is dropped.
// "Title|*.a;*.b||" splits into the title, the patterns and two empty parts, which gives "Title
// (*.a *.b)" and then stops at the empty pair.
QStringList ConvertFileFilter(const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& title = parts[i];
        const QString& patterns = parts[i + 1];
        if (title.isEmpty() && patterns.isEmpty()) {
            break;  // the "||" that ends the list
        }
        // Qt reads the patterns from the last parentheses, space-separated.
        QString spaced = patterns;
        spaced.replace(u';', u' ');
        const QString shown = u'(' + patterns + u')';
        // Patterns already shown in the title are replaced, not repeated: "Video(*.a;*.b)" with
        // "*.a;*.b" becomes "Video(*.a *.b)".
        if (title.endsWith(shown)) {
            filters << title.left(title.size() - shown.size()) + u'(' + spaced + u')';
        } else {
            filters << title + QStringLiteral(" (") + spaced + u')';
        }
    }
    return filters;
}

int CQtUiServices::MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                              UINT type) {
    const QString qText = AnsiToQString(text);
    const QString qCaption = AnsiToQString(caption);
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object no box can be shown, so the answer is IDOK whatever buttons
    // the type asks for.
    if (app == nullptr) {
        return IDOK;
    }
    // The GUI thread shows the box directly; a blocking queued call to itself would deadlock.
    if (QThread::currentThread() == app->thread()) {
        return ShowMessageBox(OwnerWidget(owner), qText, qCaption, type);
    }
    int result = IDOK;
    // Capturing by reference holds because this thread waits until the lambda has run. The GUI
    // thread must be processing events to pick it up.
    QMetaObject::invokeMethod(
        app, [&] { result = ShowMessageBox(OwnerWidget(owner), qText, qCaption, type); },
        Qt::BlockingQueuedConnection);
    return result;
}

std::optional<std::string> CQtUiServices::GetOpenFileName(CWnd* owner,
                                                          const COpenFileRequest& request) {
    QFileDialog dialog(OwnerWidget(owner));
    dialog.setObjectName(QStringLiteral("OpenFileDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
    const QStringList filters = ConvertFileFilter(AnsiToQString(request.filter));
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    // Qt adds this suffix to a typed name that has none.
    if (!request.defExt.empty()) {
        dialog.setDefaultSuffix(AnsiToQString(request.defExt));
    }
    // A name with wildcards only filters, which the name filters already do.
    const QString initial = AnsiToQString(request.initialFileName);
    if (!initial.isEmpty() && !initial.contains(u'*') && !initial.contains(u'?')) {
        dialog.selectFile(initial);
    }
    // The emptiness test also protects constFirst, which needs a list with at least one entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // The path keeps the forward slashes Qt uses.
    return QStringToAnsi(dialog.selectedFiles().constFirst());
}

CFolderChoice CQtUiServices::BrowseForFolder(CWnd* owner, const std::string& title, UINT flags) {
    QFileDialog dialog(OwnerWidget(owner), AnsiToQString(title));
    dialog.setObjectName(QStringLiteral("BrowseForFolderDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    // Directory mode makes the result a folder; this option also keeps files out of the list.
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return CFolderChoice::Cancelled();
    }
    // Every folder Qt offers is a file-system folder, so an item without a
    // path cannot be chosen here.
    (void)flags;
    return CFolderChoice::Chosen(QStringToAnsi(dialog.selectedFiles().constFirst()));
}
