// Helpers of the waveform coder tests: the G.72x coder by code width, and the
// loud signals the interoperability tests feed both sides.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "codecs/G72x.h"

namespace qel::test {

inline int EncodeWidth(CG72x& c, int width, int sample) {
    switch (width) {
        case 2:
            return c.Encode2Bit(sample);
        case 3:
            return c.Encode3Bit(sample);
        case 4:
            return c.Encode4Bit(sample);
        default:
            return c.Encode5Bit(sample);
    }
}

inline int DecodeWidth(CG72x& c, int width, int code) {
    switch (width) {
        case 2:
            return c.Decode2Bit(code);
        case 3:
            return c.Decode3Bit(code);
        case 4:
            return c.Decode4Bit(code);
        default:
            return c.Decode5Bit(code);
    }
}

// Uniform full-scale noise.
inline std::vector<int16_t> FullScaleNoise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<int16_t> v(n);
    for (int16_t& s : v) s = static_cast<int16_t>(d(rng));
    return v;
}

// The stored speech fixture (8000 Hz mono) times `gain`, clipped to 16 bits;
// empty when the file cannot be read.
inline std::vector<int16_t> LoudSpeech(int gain) {
    std::vector<int16_t> v;
    FILE* f = std::fopen(QEL_TEST_DATA_DIR "/speech8k.raw", "rb");
    if (!f) return v;
    uint8_t b[2];
    while (std::fread(b, 1, 2, f) == 2) {
        const int s = static_cast<int16_t>(b[0] | (b[1] << 8)) * gain;
        v.push_back(static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s)));
    }
    std::fclose(f);
    return v;
}

}  // namespace qel::test
