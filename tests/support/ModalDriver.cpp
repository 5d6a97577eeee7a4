/*
 * Lets a test act on modal dialogs from inside their own event loops, and checks that no widget
 * outlives the test. A polling timer waits for the wanted modal widget and then runs the test's
 * action on it, or fails the test at the timeout. The other functions find controls and send keys,
 * typically from within that action.
 */
#include "tests/support/ModalDriver.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "platform/ui/Dialog.h"

namespace {

constexpr int kPollMs = 5;

void RejectAllModals() {
    // Rejecting one dialog uncovers the next; the bound ends the loop even if a dialog stays
    // active.
    for (int guard = 0; guard < 16; ++guard) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        dialog->reject();
        if (dialog == QApplication::activeModalWidget() && dialog->isVisible()) {
            dialog->hide();
        }
    }
}

}  // namespace

void WhenModalShown(const std::function<void(QWidget*)>& action, const QString& objectName,
                    int timeoutMs) {
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    // Captures by copy, because WhenModalShown returns before the first tick.
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible() &&
            (objectName.isEmpty() || modal->objectName() == objectName)) {
            // Stopped before the action runs, since an action that enters another event loop would
            // otherwise be started again by the next tick. Deletion is deferred because this code
            // runs in the timer's own signal.
            timer->stop();
            timer->deleteLater();
            action(modal);
            return;
        }
        if (elapsed->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal widget named '" << objectName.toStdString() << "' was shown";
            // Ends the nested event loops, so that a blocked DoModal can return after the failure.
            RejectAllModals();
        }
    });
    timer->start(kPollMs);
}

CDialog* DialogOf(QWidget* widget) {
    return dynamic_cast<CDialog*>(CWnd::FromHandle(widget));
}

QWidget* FindControl(QWidget* window, const QString& objectName) {
    return window ? window->findChild<QWidget*>(objectName, Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget* FindControl(QWidget* window, int controlId) {
    return FindControl(window, QStringLiteral("IDC_%1").arg(controlId));
}

void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = widget;
    // A window passes the key to its focus widget; any other widget gets it directly, focused or
    // not.
    if (widget->isWindow() && widget->focusWidget() != nullptr) {
        target = widget->focusWidget();
    }
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void QtWidgetTest::TearDown() {
    // Carries out pending deleteLater calls first, or widgets already due for deletion would be
    // counted as left behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList left;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        left << widget->metaObject()->className() + QStringLiteral(" ") + widget->objectName();
    }
    EXPECT_TRUE(left.isEmpty()) << "top-level widgets left: " << left.join(", ").toStdString();
}
