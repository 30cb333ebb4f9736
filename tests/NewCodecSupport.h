// What the tests of the codecs over outside libraries share: test signals,
// the engine's encode path in blocks of any size, and the speech fixture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "qelzanthe2/Zanthe2.h"

namespace qel::test {

// Tones near -10 dBFS over moderate noise, a different tone per channel.
inline std::vector<int16_t> ToneAndNoise(int32_t rate, int32_t channels, int32_t frames, uint32_t seed = 7) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-1500, 1500);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(
                9000.0 * std::sin(2 * M_PI * (c ? 1230.0 : 440.0) * i / rate) + noise(rng));
    return pcm;
}

// The stored speech (8 kHz mono), repeated to `frames`.
inline std::vector<int16_t> Speech8k(size_t frames) {
    std::vector<int16_t> s;
    if (FILE* f = std::fopen(QEL_TEST_DATA_DIR "/speech8k.raw", "rb")) {
        int16_t v;
        while (std::fread(&v, 2, 1, f) == 1) s.push_back(v);
        std::fclose(f);
    }
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames && !s.empty(); ++i) out[i] = s[i % s.size()];
    return out;
}

// Encodes `pcm` (host format rate/channels) in blocks of `block` values and
// ends the stream; `setup` selects the format.
template <class Setup>
std::vector<uint8_t> EngineEncode(int32_t type, Setup setup, const std::vector<int16_t>& pcm, int32_t rate,
                                  int32_t channels, size_t block, CZanthe2* keep = nullptr) {
    CZanthe2 local;
    CZanthe2& e = keep ? *keep : local;
    e.SetFormatArray(rate, channels);
    setup(e);
    e.InitEncoder(type);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < pcm.size(); at += block) {
        const size_t n = std::min(block, pcm.size() - at);
        const auto b = e.EncodeArray(std::span<const int16_t>(pcm.data() + at, n));
        out.insert(out.end(), b.begin(), b.end());
    }
    const auto tail = e.EncodeArray({});
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Decodes in blocks of `block` bytes through an engine already set up.
inline std::vector<int16_t> DecodeBlocks(CZanthe2& e, const std::vector<uint8_t>& s, size_t block) {
    std::vector<int16_t> pcm;
    for (size_t at = 0; at < s.size(); at += block) {
        const size_t n = std::min(block, s.size() - at);
        const auto b = e.DecodeArray(std::span<const uint8_t>(s.data() + at, n));
        pcm.insert(pcm.end(), b.begin(), b.end());
    }
    const auto tail = e.DecodeArray(std::span<const uint8_t>());
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    return pcm;
}

// The largest difference between two runs of samples of the same length.
inline int MaxDifference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

}  // namespace qel::test
