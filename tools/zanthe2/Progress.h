// A progress bar on stderr while a job runs, shown only when stderr is a
// terminal: percent done (when the input's length is known) and speed in
// times real time.
#pragma once

#include <chrono>
#include <cstdint>

namespace qel::cli {

class CProgress {
  public:
    // total: input units of the whole job (frames or bytes; 0 when not known).
    CProgress(bool enabled, int64_t total);
    virtual ~CProgress() = default;

    // done: input units so far; audioSeconds: the audio they hold.
    void Update(int64_t done, double audioSeconds);
    void Finish();

  private:
    void Draw(int64_t done, double audioSeconds);

    using Clock = std::chrono::steady_clock;
    bool m_enabled;
    int64_t m_total;
    Clock::time_point m_start, m_lastDraw;
    bool m_drawn = false;
    int64_t m_done = 0;
    double m_seconds = 0;
};

}  // namespace qel::cli
