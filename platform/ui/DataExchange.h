#pragma once
// Dialog data exchange: moving values between a dialog's members and its
// controls, with validation when reading. A dialog's DoDataExchange calls the
// DDX_ and DDV_ helpers in order; the first field that fails shows its
// message, takes the focus with its whole text selected, and marks the
// exchange failed, after which every further helper does nothing.
//
//   void CMyDialog::DoDataExchange(CDataExchange* pDX) {
//       CDialog::DoDataExchange(pDX);
//       DDX_Text(pDX, IDC_EDIT_WIDTH, m_nWidth);
//       DDV_MinMaxInt(pDX, m_nWidth, 0, 2000);
//   }

#include <string_view>

#include "platform/text/WinTypes.h"

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);

    // Notes the control that the following validation belongs to (an edit:
    // its text is selected on failure) and returns it, or nullptr when the
    // dialog has no such control.
    CWnd* PrepareEditCtrl(int nIDC);
    CWnd* PrepareCtrl(int nIDC);

    // Marks the exchange failed and gives the last prepared control the focus,
    // selecting all of an edit's text. The message has been shown already.
    void Fail();

    // TRUE once a field has failed.
    BOOL Failed() const { return m_bFailed; }

    BOOL m_bSaveAndValidate;  // TRUE: controls into members, with validation
    CWnd* m_pDlgWnd;          // the dialog
    int m_idLastControl = 0;  // the control that a failure belongs to
    BOOL m_bEditLastControl = FALSE;

private:
    BOOL m_bFailed = FALSE;
};

// An int member and the text of edit nIDC: written as "%d"; read as a
// decimal integer from at most the first 63 characters. Reading fails with
// "Please enter an integer." when there are no digits.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value);

// When reading: fails with "Please enter an integer between %1 and %2."
// (the bounds put in) when value is outside minVal..maxVal.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);

// How a field's text reads as an integer: leading white space, an optional
// sign, then digits; anything after them is ignored and a value outside the
// int range is clamped to it. Only the first 63 bytes count. FALSE when
// there are no digits.
[[nodiscard]] bool ParseDialogInt(std::string_view text, int& value);
