#pragma once
// The real pravoly-player timed from outside: a virtual X server of its own
// for it to draw on, and one run of the player on a file with its trace on
// (PRAVOLY_PLAYER_TRACE=1), each line it prints stamped as it arrives.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace bench {

// Xvfb on a free display for as long as the object lives.
class CVirtualDisplay {
public:
    CVirtualDisplay() = default;
    CVirtualDisplay(const CVirtualDisplay&) = delete;
    CVirtualDisplay& operator=(const CVirtualDisplay&) = delete;
    ~CVirtualDisplay();

    // Starts the server; a failure says why.
    [[nodiscard]] CStatus Start();
    // Its display name, such as ":3".
    [[nodiscard]] const std::string& Name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// One line the player printed, and when it arrived.
struct CTraceLine {
    Clock::time_point m_at;
    std::string m_text;
};

// What one run printed until it was ended.
struct CTracedRun {
    bool m_ok = false;                // the awaited line came
    std::string m_error;              // else why not
    Clock::time_point m_started;      // when the program was started
    std::vector<CTraceLine> m_lines;  // in order

    // The first line that begins with prefix, or nullptr.
    [[nodiscard]] const CTraceLine* First(const std::string& prefix) const;
};

// Runs player on file with the trace on and env added to this process's
// environment (NAME=VALUE each), standard error to errPath, until it prints
// a line beginning with until (or one that says it will not: "failed",
// "licence window", "message ..."; or it ends, or the timeout passes), then
// ends it with SIGTERM.
[[nodiscard]] CTracedRun RunTracedPlayer(const std::string& player, const std::string& file,
                                         const std::vector<std::string>& env,
                                         const std::string& errPath, const std::string& until,
                                         std::chrono::milliseconds timeout);

}  // namespace bench
