#pragma once
// Debian's chromium, headless, driven through its DevTools protocol over a
// WebSocket of our own, so that tests load our pages in a real browser,
// type into them, press keys, read the page back and see where it
// navigates. The browser gets a fresh profile in a temporary folder and is
// ended with the object.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/text/Status.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

class CDevToolsBrowser {
public:
    CDevToolsBrowser();
    ~CDevToolsBrowser();
    CDevToolsBrowser(const CDevToolsBrowser&) = delete;
    CDevToolsBrowser& operator=(const CDevToolsBrowser&) = delete;

    // The browser's program; empty when chromium is not installed.
    [[nodiscard]] static std::string Program();

    // Starts the browser and connects to its first page; a failure says
    // why it did not come up.
    CStatus Start();

    // Sends a command and waits for its answer's result; a failure carries
    // the protocol's error (or the time-out).
    CStatus Call(const std::string& method, const nlohmann::json& params, nlohmann::json& result);
    // Waits for an event of this method whose parameters satisfy accept
    // (events that arrived before are looked at first, and each is used
    // once); false at the timeout.
    [[nodiscard]] bool WaitForEvent(const std::string& method,
                                    const std::function<bool(const nlohmann::json&)>& accept,
                                    nlohmann::json& params, std::chrono::milliseconds timeout);
    // Forgets the events received so far.
    void DropEvents() { m_events.clear(); }

    // The value of a JavaScript expression in the page (returned by value);
    // null when it threw.
    [[nodiscard]] nlohmann::json Evaluate(const std::string& expression);
    // Navigates and waits for the page's load event.
    CStatus Navigate(const std::string& url);
    // Types text into the element that has the focus.
    CStatus Type(const std::string& text);
    // Presses and releases Enter.
    CStatus PressEnter();

private:
    // Reads one whole message; false at the timeout or when the
    // connection closed.
    bool Receive(std::string& message, std::chrono::steady_clock::time_point deadline);
    bool SendText(const std::string& text);
    bool ReadExactly(void* buffer, std::size_t size,
                     std::chrono::steady_clock::time_point deadline);

    CTempFolder m_profile;
    CChildProcess m_browser;
    int m_socket = -1;
    int m_nextId = 1;
    std::deque<nlohmann::json> m_events;
};

// Whether the tests run as the super-user (the browser then runs without
// its sandbox, which needs a user's namespaces).
[[nodiscard]] bool RunningAsRoot();
