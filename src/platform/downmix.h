// Weights that mix a stream of more than two channels down to stereo, from
// the stream's channel order written as one letter per channel: 'L' left,
// 'R' right, 'C' centre (both sides, -3 dB), 'l'/'r' surround left/right
// (-3 dB), 'B' back centre (both sides, -6 dB), '-' low-frequency effects
// (dropped). Each side's weights add up to 1, so the mix cannot clip.
#pragma once

#include <cstdint>
#include <vector>

namespace qel {

// The Vorbis order (also Opus's channel mapping family 1) and the WAVE
// order (also FLAC's), for 3 to 8 channels.
inline constexpr const char* kVorbisChannelOrders[] = {"LCR",    "LRlr",    "LCRlr",
                                                       "LCRlr-", "LCRlrB-", "LCRlrlr-"};
inline constexpr const char* kWaveChannelOrders[] = {"LRC", "LRlr", "LRClr", "LRC-lr", "LRC-Blr", "LRC-lrlr"};

// 2 * channels weights: the left side's, then the right side's. Without an
// order (more than eight channels, or one the application defines) the
// channels alternate between the sides.
inline std::vector<float> StereoDownmix(int32_t channels, const char* const orders[6]) {
    std::vector<float> mix(2 * static_cast<size_t>(channels), 0.0f);
    float* left = mix.data();
    float* right = left + channels;
    constexpr float kMinus3dB = 0.70710678f;
    const char* order = orders && channels >= 3 && channels <= 8 ? orders[channels - 3] : nullptr;
    for (int32_t c = 0; c < channels; ++c) {
        switch (order ? order[c] : (c % 2 == 0 ? 'L' : 'R')) {
            case 'L':
                left[c] = 1.0f;
                break;
            case 'R':
                right[c] = 1.0f;
                break;
            case 'C':
                left[c] = right[c] = kMinus3dB;
                break;
            case 'l':
                left[c] = kMinus3dB;
                break;
            case 'r':
                right[c] = kMinus3dB;
                break;
            case 'B':
                left[c] = right[c] = 0.5f;
                break;
            default:
                break;
        }
    }
    for (float* row : {left, right}) {
        float sum = 0.0f;
        for (int32_t c = 0; c < channels; ++c) sum += row[c];
        if (sum > 0.0f)
            for (int32_t c = 0; c < channels; ++c) row[c] /= sum;
    }
    return mix;
}

}  // namespace qel
