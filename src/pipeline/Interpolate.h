// The interpolating part of the converter's resampler for one channel of one
// block: linear interpolation between input samples, output times and input
// times each an integer times a reciprocal rate. Two ways to the same bits:
// output by output, and interval by interval on vectors.
#pragma once

#include <cstdint>

namespace qel {

struct InterpolationBlock {
    const uint8_t* pcm = nullptr;  // interleaved 16-bit samples, any alignment
    int32_t stride = 1;            // samples per frame: 1 or 2
    int32_t ch = 0;                // channel within the frame
    int64_t n = 0;                 // frames, at least 1
    int64_t f = 0;           // x[j] stands at (f + j) / S, the last sample before the block at (f - 1) / S
    int32_t last = 0;        // the last sample before the block
    double S = 0, invS = 0;  // source rate and 1 / S
    double T = 0, invT = 0;  // target rate and 1 / T
    double p = 0;            // output i stands at i / T + p
};

// Room that InterpolateRuns needs in dst beyond `count` samples: it writes
// whole groups of outputs and lets the next interval overwrite the spare ones.
inline constexpr int32_t kInterpolationPad = 8;

// Outputs 0..count-1 that fall up to the block's last sample, each from the
// first input interval that ends at or after it; returns how many it made
// (the rest are due after the last input sample).
int32_t InterpolatePlain(const InterpolationBlock& b, int16_t* dst, int32_t count);

// The same outputs, interval by interval: the outputs of one interval are
// found from its end time alone and computed a vector at a time, so no
// branch depends on the output-by-output walk, which mispredicted at every
// interval change when the rate goes up. dst holds count +
// kInterpolationPad samples. Without AVX it runs InterpolatePlain.
int32_t InterpolateRuns(const InterpolationBlock& b, int16_t* dst, int32_t count);

}  // namespace qel
