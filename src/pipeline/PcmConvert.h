// Converts blocks of linear PCM between two formats (rate, channels, width).
// This version passes equal formats through and produces nothing for unequal
// ones; the resampling converter replaces it with the same interface.
#pragma once

#include <cstdint>

#include "platform/wave_format.h"

namespace qel {

class CPcmConvert {
public:
    CPcmConvert();
    virtual ~CPcmConvert();

    void SetSourceFormat(int32_t rate, int16_t channels, int16_t bits);
    // Returns the target's average bytes per second.
    int32_t SetTargetFormat(int32_t rate, int16_t channels, int16_t bits);
    void Prepare();
    // Estimate of what Convert writes for n input bytes; -1 when it cannot be
    // estimated (an overflowing ratio).
    int32_t GetOutputSize(int32_t n) const;
    // Converts n input bytes; never writes more than `capacity` bytes. Returns
    // n (or 0 for n < 1); outputBytes receives the bytes written.
    int32_t Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes, int32_t capacity);
    void UpdateFilterHistory(int32_t outputBytes);

    const WAVEFORMATEX& SourceFormat() const { return m_source; }
    const WAVEFORMATEX& TargetFormat() const { return m_target; }
    bool IsPassThrough() const;

private:
    static WAVEFORMATEX Make(int32_t rate, int16_t channels, int16_t bits);

    bool m_firstBlock = true;
    WAVEFORMATEX m_source;
    WAVEFORMATEX m_target;
};

}  // namespace qel
