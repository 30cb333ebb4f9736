// Converts blocks of linear PCM between two formats: sample width (8 and 16
// bits), channels (mono and stereo) and rate (any two rates, by linear
// interpolation, smoothed by a low-pass FIR per channel when the rate goes
// up). The resampling position and the filter history carry over from one
// block to the next, so consecutive blocks join without a gap or a repeat.
#pragma once

#include <cstdint>

#include "pipeline/Filter.h"
#include "platform/heap.h"
#include "platform/wave_format.h"

namespace qel {

class CPcmConvert {
public:
    CPcmConvert();
    virtual ~CPcmConvert();
    CPcmConvert(const CPcmConvert&) = delete;
    CPcmConvert& operator=(const CPcmConvert&) = delete;

    void SetSourceFormat(int32_t rate, int16_t channels, int16_t bits);
    // Returns the target's average bytes per second.
    int32_t SetTargetFormat(int32_t rate, int16_t channels, int16_t bits);
    // Resets the resampler and designs the filters (when the rate goes up
    // from above 6000 Hz).
    void Prepare();
    // Estimate of what Convert writes for n input bytes; -1 when it cannot be
    // estimated (an overflowing ratio).
    int32_t GetOutputSize(int32_t n) const;
    // Converts n input bytes; never writes more than `capacity` bytes (whole
    // target frames only). Returns n (or 0 for n < 1); outputBytes receives
    // the bytes written. A trailing partial source frame is ignored. Widths
    // other than 8 and 16 bits, channel counts other than 1 and 2, rates
    // outside 1 to 2^31 - 1 Hz, a block without a whole source frame and a
    // work area that cannot be had all yield nothing (and leave the state).
    // Equal formats are copied byte for byte.
    int32_t Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes, int32_t capacity);
    // Hands each filter the history of the block just converted; call it with
    // the byte count that Convert reported.
    void UpdateFilterHistory(int32_t outputBytes);

    const WAVEFORMATEX& SourceFormat() const { return m_source; }
    const WAVEFORMATEX& TargetFormat() const { return m_target; }
    bool IsPassThrough() const;
    bool FiltersUsable() const { return m_filtersUsable; }
    double Phase(int ch) const { return m_phase[ch & 1]; }
    const CFilter& Filter(int ch) const { return m_filter[ch & 1]; }

private:
    static WAVEFORMATEX Make(int32_t rate, int16_t channels, int16_t bits);
    // Both formats hold widths, channel counts and rates the stages can run on.
    bool CanConvert() const;
    // Where a block's first sample stands, in input sample steps after the
    // previous block's last one: 0 on the first block after Prepare, else 1.
    // Taken from the first-block flag rather than from a zero phase: rounding
    // can bring the phase to exactly 0 when an output falls on a block's last
    // sample, and the next block then slipped by one input sample.
    int32_t FirstSampleOffset() const { return m_firstBlock ? 0 : 1; }
    // Output count of one channel for a block of n samples (may be 0 or less).
    int64_t OutputCount(int ch, int32_t n) const;
    // Resamples channel ch of `frames` interleaved 16-bit frames into dst
    // (`count` = OutputCount samples) and moves the channel's phase and last
    // sample on.
    void ResampleChannel(int ch, const uint8_t* pcm, int32_t channels, int32_t frames, int16_t* dst, int32_t count);
    // Smooths a channel's resampled block when the rate went up, keeping the
    // unfiltered samples for the next block's filter history.
    void PostFilter(int ch, int16_t* samples, int32_t count);

    bool m_firstBlock = true;
    bool m_filtersUsable = true;
    WAVEFORMATEX m_source;
    WAVEFORMATEX m_target;
    CFilter m_filter[2];
    int32_t m_last[2] = {0, 0};
    CHeapBlock m_saved[2];
    int32_t m_savedCount = 0;
    double m_phase[2] = {0, 0};
    // Work areas of Convert, kept between calls so that each block does not
    // fetch and fault in fresh pages; they carry no state.
    CHeapBlock m_wide, m_mixed, m_rated[2], m_filterIn, m_filterOut;
};

}  // namespace qel
