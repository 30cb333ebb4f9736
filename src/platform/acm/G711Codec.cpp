#include "platform/acm/G711Codec.h"

#include "platform/acm/g711.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>

#include "platform/CpuFeatures.h"
#endif

namespace qel {

namespace {

// Made at compile time: a one-shot job would otherwise spend a good part of
// its run filling them.
template <bool Alaw>
constexpr std::array<uint8_t, 16384> EncodeTable() {
    std::array<uint8_t, 16384> t{};
    for (int i = 0; i < 16384; ++i) {
        const auto x = static_cast<int16_t>(static_cast<uint16_t>(i << 2));
        t[static_cast<size_t>(i)] = Alaw ? g711::LinearToAlaw(x) : g711::LinearToUlaw(x);
    }
    return t;
}

template <bool Alaw>
constexpr std::array<int16_t, 256> DecodeTable() {
    std::array<int16_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[static_cast<size_t>(c)] =
            Alaw ? g711::AlawToLinear(static_cast<uint8_t>(c)) : g711::UlawToLinear(static_cast<uint8_t>(c));
    return t;
}

constexpr std::array<uint8_t, 16384> kAlawEncode = EncodeTable<true>();
constexpr std::array<uint8_t, 16384> kUlawEncode = EncodeTable<false>();
constexpr std::array<int16_t, 256> kAlawDecode = DecodeTable<true>();
constexpr std::array<int16_t, 256> kUlawDecode = DecodeTable<false>();

#if defined(__SSE2__)
// Eight samples coded at once without the table: the float of the law's
// biased magnitude carries its segment in the exponent and the next four
// bits after the leading one at the top of the mantissa, so the bits from 19
// up are (127 + e) * 16 + mantissa, one constant away from the code.
template <bool Alaw>
inline __m128i EncodeEight(__m128i x) {
    const __m128i negative = _mm_srai_epi16(x, 15);
    const __m128i m = _mm_xor_si128(x, negative);  // one's complement of negatives
    __m128i v, fix;
    if constexpr (Alaw) {
        const __m128i ix = _mm_srli_epi16(m, 4);  // 0..2047
        // Below 16 the code is the value itself; the float form is taken of 16
        // and moved back by ix - 16 there.
        const __m128i below = _mm_sub_epi16(ix, _mm_set1_epi16(16));
        v = _mm_max_epi16(ix, _mm_set1_epi16(16));
        fix = _mm_sub_epi16(_mm_and_si128(_mm_srai_epi16(below, 15), below), _mm_set1_epi16(2080));
    } else {
        v = _mm_min_epi16(_mm_add_epi16(_mm_srli_epi16(m, 2), _mm_set1_epi16(33)), _mm_set1_epi16(0x1FFF));
        fix = _mm_set1_epi16(-2112);
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero))), 19);
    const __m128i hi = _mm_srli_epi32(_mm_castps_si128(_mm_cvtepi32_ps(_mm_unpackhi_epi16(v, zero))), 19);
    const __m128i code = _mm_add_epi16(_mm_packs_epi32(lo, hi), fix);
    // A-law: positives get 0x80, then every code is xored with 0x55;
    // u-law: positives are xored with 0xFF, negatives with 0x7F.
    const __m128i flip = Alaw ? _mm_xor_si128(_mm_andnot_si128(negative, _mm_set1_epi16(0x80)), _mm_set1_epi16(0x55))
                              : _mm_xor_si128(_mm_andnot_si128(negative, _mm_set1_epi16(0x80)), _mm_set1_epi16(0x7F));
    return _mm_xor_si128(code, flip);
}

template <bool Alaw>
size_t EncodeVector(const uint8_t* in, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i a = EncodeEight<Alaw>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)));
        const __m128i b = EncodeEight<Alaw>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

// The same sixteen samples a register where the processor has AVX2.
template <bool Alaw>
__attribute__((target("avx2"))) inline __m256i EncodeSixteen(__m256i x) {
    const __m256i negative = _mm256_srai_epi16(x, 15);
    const __m256i m = _mm256_xor_si256(x, negative);
    __m256i v, fix;
    if constexpr (Alaw) {
        const __m256i ix = _mm256_srli_epi16(m, 4);
        const __m256i below = _mm256_sub_epi16(ix, _mm256_set1_epi16(16));
        v = _mm256_max_epi16(ix, _mm256_set1_epi16(16));
        fix = _mm256_sub_epi16(_mm256_and_si256(_mm256_srai_epi16(below, 15), below), _mm256_set1_epi16(2080));
    } else {
        v = _mm256_min_epi16(_mm256_add_epi16(_mm256_srli_epi16(m, 2), _mm256_set1_epi16(33)),
                             _mm256_set1_epi16(0x1FFF));
        fix = _mm256_set1_epi16(-2112);
    }
    // Unpacking and packing both work within each 128-bit half, so the
    // samples come back in their order.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo =
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(v, zero))), 19);
    const __m256i hi =
        _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_unpackhi_epi16(v, zero))), 19);
    const __m256i code = _mm256_add_epi16(_mm256_packs_epi32(lo, hi), fix);
    const __m256i flip = _mm256_xor_si256(_mm256_andnot_si256(negative, _mm256_set1_epi16(0x80)),
                                          _mm256_set1_epi16(Alaw ? 0x55 : 0x7F));
    return _mm256_xor_si256(code, flip);
}

template <bool Alaw>
__attribute__((target("avx2"))) size_t EncodeVectorAvx2(const uint8_t* in, uint8_t* out, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i a = EncodeSixteen<Alaw>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)));
        const __m256i b =
            EncodeSixteen<Alaw>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32)));
        // The byte pack interleaves the halves of a and b: put them back.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    return i;
}
#endif

}  // namespace

CG711Codec::CG711Codec(Law law, bool encode, uint16_t channels)
    : CAcmCodec(encode ? 2u * channels : channels, encode ? channels : 2u * channels),
      m_encode(encode),
      m_channels(channels),
      m_encodeTable(law == Law::kAlaw ? &kAlawEncode : &kUlawEncode),
      m_decodeTable(law == Law::kAlaw ? &kAlawDecode : &kUlawDecode) {}

void CG711Codec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    const size_t n = size_t{blocks} * m_channels;
    // The buffers never overlap: restrict lets the compiler keep the loop
    // tight instead of reloading after every byte stored.
    const uint8_t* __restrict in = source;
    uint8_t* __restrict out = destination;
    if (m_encode) {
        size_t i = 0;
#if defined(__SSE2__)
        const bool alaw = m_encodeTable == &kAlawEncode;
        if (cpu::HasAvx2()) i = alaw ? EncodeVectorAvx2<true>(in, out, n) : EncodeVectorAvx2<false>(in, out, n);
        if (n - i >= 16) i += alaw ? EncodeVector<true>(in + 2 * i, out + i, n - i) : EncodeVector<false>(in + 2 * i, out + i, n - i);
#endif
        const uint8_t* __restrict table = m_encodeTable->data();
        for (; i < n; ++i) {
            const unsigned u = in[2 * i] | (in[2 * i + 1] << 8);
            out[i] = table[u >> 2];
        }
    } else {
        const int16_t* __restrict table = m_decodeTable->data();
        if constexpr (std::endian::native == std::endian::little) {
            // One 16-bit store a sample, not two byte stores.
            for (size_t i = 0; i < n; ++i) std::memcpy(out + 2 * i, &table[in[i]], 2);
        } else {
            for (size_t i = 0; i < n; ++i) {
                const auto u = static_cast<uint16_t>(table[in[i]]);
                out[2 * i] = static_cast<uint8_t>(u);
                out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
            }
        }
    }
}

}  // namespace qel
