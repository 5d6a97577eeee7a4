#pragma once
// A one-line progress bar on standard error: percent done and throughput in
// MB/s (10^6 bytes a second). It is drawn only when standard error is a
// terminal, and redrawn at most ten times a second; otherwise it prints
// nothing at all.

#include <chrono>
#include <cstdint>

class CProgressBar {
public:
    // label leads the line ("protect", "decrypt").
    explicit CProgressBar(const char* label);
    // Finish(true) if the bar is still drawn.
    ~CProgressBar();

    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    // Reports that done of total bytes are processed. Redraws when a tenth of
    // a second has passed since the last drawing, and always at the end.
    void Update(std::uint64_t done, std::uint64_t total);
    // Done with the bar; does nothing when nothing was drawn. keepLine
    // leaves the last drawing standing and moves to the next line; otherwise
    // the line is cleared. The cursor rests at the start of the bar's line
    // between drawings, so a message that someone else writes meanwhile
    // (the protection routine's error line) starts at the left margin and
    // writes over the bar.
    void Finish(bool keepLine);

private:
    using Clock = std::chrono::steady_clock;

    void Draw(std::uint64_t done, std::uint64_t total);

    const char* m_label;
    bool m_enabled;
    bool m_drawn = false;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};
