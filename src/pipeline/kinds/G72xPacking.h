// Bit packing of G.72x codes, least significant bit first, for the encoder
// and decoder kinds. Inline templates: the width is fixed per loop.
#pragma once

#include <cstdint>

#include "codecs/G72x.h"
#include "pipeline/FormatSelections.h"

namespace qel::g72x {

template <int W>
int CodeOf(CG72x& coder, int sample) {
    if constexpr (W == 2) return coder.Encode2Bit(sample);
    if constexpr (W == 3) return coder.Encode3Bit(sample);
    if constexpr (W == 4) return coder.Encode4Bit(sample);
    if constexpr (W == 5) return coder.Encode5Bit(sample);
}

template <int W>
int SampleOf(CG72x& coder, int code) {
    if constexpr (W == 2) return coder.Decode2Bit(code);
    if constexpr (W == 3) return coder.Decode3Bit(code);
    if constexpr (W == 4) return coder.Decode4Bit(code);
    if constexpr (W == 5) return coder.Decode5Bit(code);
}

// Codes `count` values and packs the codes. A last incomplete byte is written
// too, its unused high bits zero. Returns the bytes written.
template <int W>
int32_t PackCodes(CG72x& coder, const int16_t* values, int32_t count, uint8_t* out) {
    uint8_t* const start = out;
    uint32_t acc = 0;
    int bits = 0;
    for (int32_t i = 0; i < count; ++i) {
        acc |= static_cast<uint32_t>(CodeOf<W>(coder, values[i])) << bits;
        bits += W;
        if (bits >= 8) {
            *out++ = static_cast<uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) *out++ = static_cast<uint8_t>(acc);
    return static_cast<int32_t>(out - start);
}

inline int32_t PackCodes(int32_t w, CG72x& coder, const int16_t* values, int32_t count, uint8_t* out) {
    switch (w) {
        case 2: return PackCodes<2>(coder, values, count, out);
        case 3: return PackCodes<3>(coder, values, count, out);
        case 4: return PackCodes<4>(coder, values, count, out);
        case 5: return PackCodes<5>(coder, values, count, out);
        default: return 0;
    }
}

// Decodes `codes` codes, reading only the bytes that hold them.
template <int W>
int32_t UnpackCodes(CG72x& coder, const uint8_t* in, int32_t codes, int16_t* pcm) {
    uint32_t acc = 0;
    int bits = 0;
    for (int32_t i = 0; i < codes; ++i) {
        if (bits < W) {
            acc |= static_cast<uint32_t>(*in++) << bits;
            bits += 8;
        }
        pcm[i] = static_cast<int16_t>(SampleOf<W>(coder, static_cast<int>(acc & ((1u << W) - 1))));
        acc >>= W;
        bits -= W;
    }
    return codes;
}

inline int32_t UnpackCodes(int32_t w, CG72x& coder, const uint8_t* in, int32_t codes, int16_t* pcm) {
    switch (w) {
        case 2: return UnpackCodes<2>(coder, in, codes, pcm);
        case 3: return UnpackCodes<3>(coder, in, codes, pcm);
        case 4: return UnpackCodes<4>(coder, in, codes, pcm);
        case 5: return UnpackCodes<5>(coder, in, codes, pcm);
        default: return 0;
    }
}

// The selection of a G.72x kind and the code width it runs at; width 0 when
// the kind cannot run (never selected, or a width without a coder).
struct Selected {
    int32_t rate = 0;
    int32_t width = 0;
};
Selected Select(int32_t codec, const FormatSelections& formats);

}  // namespace qel::g72x
