#include "Progress.h"

#include <cstdio>

namespace qel::cli {

CProgress::CProgress(bool enabled, int64_t total)
    : m_enabled(enabled), m_total(total), m_start(Clock::now()), m_lastDraw(m_start) {}

void CProgress::Update(int64_t done, double audioSeconds) {
    m_done = done;
    m_seconds = audioSeconds;
    if (!m_enabled) return;
    const auto now = Clock::now();
    // A redraw ten times a second is enough to read and costs nothing.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = now;
    Draw(done, audioSeconds);
}

void CProgress::Draw(int64_t done, double audioSeconds) {
    const double wall = std::chrono::duration<double>(Clock::now() - m_start).count();
    // A speed from the first milliseconds says nothing; it is shown once
    // there is time enough to measure it.
    char speed[32] = "     ";
    if (wall >= 0.25) std::snprintf(speed, sizeof speed, "%.1fx", audioSeconds / wall);
    constexpr int kWidth = 30;
    if (m_total > 0) {
        const double fraction =
            done >= m_total ? 1.0 : static_cast<double>(done) / static_cast<double>(m_total);
        const int filled = static_cast<int>(fraction * kWidth);
        char bar[kWidth + 1];
        for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%  %s real time ", bar, static_cast<int>(fraction * 100), speed);
    } else {
        std::fprintf(stderr, "\r%.1f s of audio  %s real time ", audioSeconds, speed);
    }
    std::fflush(stderr);
    m_drawn = true;
}

void CProgress::Finish() {
    if (!m_enabled) return;
    Draw(m_total > 0 ? m_total : m_done, m_seconds);
    std::fputc('\n', stderr);
}

}  // namespace qel::cli
