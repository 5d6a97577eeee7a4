#pragma once
// Driving modal dialogs from a test without blocking: the test arranges what
// to do once the dialog shows, then calls DoModal, which runs the dialog's
// event loop; the arranged action runs inside that loop.
//
//   WhenModalShown([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
//   EXPECT_EQ(dialog.DoModal(), IDCANCEL);

#include <QString>
#include <functional>

#include <gtest/gtest.h>

class CDialog;
class QWidget;

// Runs action on the innermost modal widget once one is shown whose object
// name is objectName (any modal widget when empty; a framework dialog is
// named "IDD_<template id>"). After timeoutMs without one, the test fails and
// every open modal widget is rejected so that the test does not hang.
void WhenModalShown(const std::function<void(QWidget*)>& action, const QString& objectName = {},
                    int timeoutMs = 5000);

// The framework dialog whose window is widget, or nullptr.
CDialog* DialogOf(QWidget* widget);

// The child of window with this object name ("IDC_1000"), or nullptr.
QWidget* FindControl(QWidget* window, const QString& objectName);
QWidget* FindControl(QWidget* window, int controlId);

// Sends a key press and release to the widget (to its focus child when it
// is a window and has one), as typing it would.
void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// A test fixture for widget tests: fails a test that leaves a top-level
// widget behind.
class QtWidgetTest : public ::testing::Test {
protected:
    void TearDown() override;
};
