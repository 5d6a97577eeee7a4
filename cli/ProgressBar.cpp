/*
 * Draws one line of progress from byte counts. Update decides whether a redraw is due, Draw
 * composes the line and Finish ends it. They share m_drawn: while it is false the first Update
 * draws at once, and once Finish has cleared it the destructor's own call does nothing.
 */
#include "cli/ProgressBar.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

CProgressBar::CProgressBar(const char* label)
    : m_label(label), m_enabled(isatty(STDERR_FILENO) == 1), m_start(Clock::now()) {}

CProgressBar::~CProgressBar() {
    Finish(true);
}

void CProgressBar::Update(std::uint64_t done, std::uint64_t total) {
    if (!m_enabled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // A total of 0 never counts as finished, so such updates stay under the redraw limit.
    const bool finished = total != 0 && done >= total;
    if (m_drawn && !finished && now - m_lastDraw < kRedrawInterval) {
        return;
    }
    m_lastDraw = now;
    Draw(done, total);
}

void CProgressBar::Draw(std::uint64_t done, std::uint64_t total) {
    // Clamped to 1, which keeps the fill from below from going negative: half done gives 15 '#'
    // and 15 '.'.
    const double fraction =
        total == 0 ? 0.0 : static_cast<double>(done > total ? total : done) / total;
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / 1e6 / seconds : 0.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    // "\033[K" clears what is left of an older, longer drawing; the final
    // "\r" leaves the cursor at the line's start.
    std::fprintf(stderr, "\r%s [%s] %3d%%  %.1f MB/s\033[K\r", m_label, bar.c_str(),
                 static_cast<int>(fraction * 100), rate);
    std::fflush(stderr);
    m_drawn = true;
}

void CProgressBar::Finish(bool keepLine) {
    if (m_drawn) {
        std::fputs(keepLine ? "\n" : "\r\033[K", stderr);
        std::fflush(stderr);
        m_drawn = false;
    }
}
