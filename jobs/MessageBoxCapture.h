#pragma once
// Message boxes asked for on a worker thread are recorded, not shown. While
// any capture or route exists, the UI services installed in the process are
// a thin route of our own: a message box asked for on a thread that holds a
// capture is recorded in that capture and answered IDOK at once; every other
// call goes on to the services that were installed before (or answers as if
// none were installed). The last one to go puts those services back.
//
// Install the route before services that are installed later are taken
// down, and take it down before the services it forwards to: the same
// last-in, first-out order as every other SetUiServices user.

#include <string>
#include <vector>

// Holds the route installed for its lifetime (for a mode that runs workers).
class CMessageBoxRoute {
public:
    CMessageBoxRoute();
    ~CMessageBoxRoute();
    CMessageBoxRoute(const CMessageBoxRoute&) = delete;
    CMessageBoxRoute& operator=(const CMessageBoxRoute&) = delete;
};

// Records the message boxes asked for on the calling thread while it lives.
// Captures on one thread nest: the innermost one records.
class CMessageBoxCapture {
public:
    CMessageBoxCapture();
    ~CMessageBoxCapture();
    CMessageBoxCapture(const CMessageBoxCapture&) = delete;
    CMessageBoxCapture& operator=(const CMessageBoxCapture&) = delete;

    // The texts of the boxes, in order (ANSI).
    const std::vector<std::string>& Messages() const { return m_messages; }

    // The texts joined by "; ", empty when there was none.
    std::string Joined() const;

private:
    friend class CCapturingUiServices;

    CMessageBoxRoute m_route;
    CMessageBoxCapture* m_pOuter;
    std::vector<std::string> m_messages;
};
