#include "platform/acm/Gsm610Decoder.h"

#include "platform/CpuFeatures.h"

#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define QEL_GSM_SSSE3 1
#endif

namespace qel {

namespace {

// The standard's tables: quantiser of the long-term gain, RPE normalising
// factors, and the decoding of the log area ratios.
constexpr int16_t kQLB[4] = {3277, 11469, 21299, 32767};
constexpr int16_t kFAC[8] = {18431, 20479, 22527, 24575, 26623, 28671, 30719, 32767};
constexpr int16_t kB[8] = {0, 0, 2048, -2560, 94, -1792, -341, -1144};
constexpr int16_t kMIC[8] = {-32, -32, -16, -16, -8, -8, -4, -4};
constexpr int16_t kINVA[8] = {13107, 13107, 13107, 13107, 19223, 17476, 31454, 29708};
constexpr int kLarBits[8] = {6, 6, 5, 5, 4, 4, 3, 3};

// mult_r: the product of two Q15 values, rounded. Exact in 32 bits for every
// pair but (-32768, -32768), which no caller here can pass (see below).
constexpr int32_t MultR(int32_t a, int32_t b) { return (a * b + 16384) >> 15; }

// add and sub of the standard: 16-bit results saturated. The overflow case
// is rare in any stream, so it is a branch the processor predicts rather than
// a selection on the filter's critical path.
inline int16_t Saturate(int32_t x) {
    if (x != static_cast<int16_t>(x)) [[unlikely]]
        return x < 0 ? -32768 : 32767;
    return static_cast<int16_t>(x);
}

// The same on two 16-bit values, where the processor's own 16-bit overflow
// flag can tell (one instruction less on the filter's every step).
inline int16_t AddSat(int16_t a, int16_t b) {
#if defined(__GNUC__)
    int16_t r;
    if (__builtin_add_overflow(a, b, &r)) [[unlikely]]
        return a < 0 ? -32768 : 32767;
    return r;
#else
    return Saturate(int32_t{a} + b);
#endif
}
inline int16_t SubSat(int16_t a, int16_t b) {
#if defined(__GNUC__)
    int16_t r;
    if (__builtin_sub_overflow(a, b, &r)) [[unlikely]]
        return a < 0 ? -32768 : 32767;
    return r;
#else
    return Saturate(int32_t{a} - b);
#endif
}

constexpr int32_t DecodedLar(int i, int larc) {
    int32_t t = (larc + kMIC[i]) * 1024;
    t -= kB[i] * 2;
    t = MultR(kINVA[i], t);
    return t + t;
}

// The largest magnitude a decoded log area ratio can take, over every code of
// every coefficient.
constexpr int32_t MaxDecodedLar() {
    int32_t most = 0;
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < (1 << kLarBits[i]); ++c) {
            const int32_t v = DecodedLar(i, c);
            most = v < 0 ? (-v > most ? -v : most) : (v > most ? v : most);
        }
    return most;
}
constexpr int32_t kMaxLar = MaxDecodedLar();
// The standard computes each step with saturating add and sub: the decoded
// ratio, the interpolations (at most |a|/4 + |b|/4 + |a|/2 of two ratios)
// and the reflection coefficient (at most |LAR|/4 + 26112) stay inside 16
// bits, so plain arithmetic gives the same values; and no coefficient can be
// -32768, so mult_r in the filter never meets (-32768, -32768).
static_assert(kMaxLar <= 32767);
static_assert(kMaxLar / 4 + kMaxLar / 4 + kMaxLar / 2 + 2 <= 32767);
static_assert(kMaxLar / 4 + 26112 < 32767);
// The RPE pulses: at most mult_r(32767, 7 << 12) plus the rounding 1 << 9.
static_assert(MultR(kFAC[7], 7 << 12) + 512 <= 32767);

// Interpolated log area ratio to reflection coefficient.
inline int16_t ReflectionCoefficient(int32_t lar) {
    const int32_t a = lar < 0 ? -lar : lar;
    const int32_t r = a < 11059 ? a << 1 : a < 20070 ? a + 11059 : (a >> 2) + 26112;
    return static_cast<int16_t>(lar < 0 ? -r : r);
}

// Reads the frame's fields least significant bit first, never past `end`.
class CBitReader {
  public:
    CBitReader(const uint8_t* data, int bitOffset, const uint8_t* end) : m_data(data + bitOffset / 8), m_end(end) {
        Refill();
        m_acc >>= bitOffset % 8;
        m_count -= bitOffset % 8;
    }
    uint8_t Take(int bits) {
        if (m_count < bits) Refill();
        const uint8_t v = static_cast<uint8_t>(m_acc & ((1u << bits) - 1));
        m_acc >>= bits;
        m_count -= bits;
        return v;
    }

  private:
    void Refill() {
        while (m_count <= 56 && m_data < m_end) {
            m_acc |= uint64_t{*m_data++} << m_count;
            m_count += 8;
        }
    }
    const uint8_t* m_data;
    const uint8_t* m_end;
    uint64_t m_acc = 0;
    int m_count = 0;
};

void ReadFrame(CBitReader& in, CGsm610Decoder::Frame& f) {
    for (int i = 0; i < 8; ++i) f.LARc[i] = in.Take(kLarBits[i]);
    for (int s = 0; s < 4; ++s) {
        f.Nc[s] = in.Take(7);
        f.bc[s] = in.Take(2);
        f.Mc[s] = in.Take(2);
        f.xmaxc[s] = in.Take(6);
        for (int i = 0; i < 13; ++i) f.xMc[s][i] = in.Take(3);
    }
}

// RPE decoding of one sub-frame: the block amplitude's exponent and
// mantissa, the inverse quantisation of the 13 pulses and their place on the
// grid of 40 samples.
void RpeDecoding(int xmaxc, int Mc, const uint8_t* xMc, int16_t* erp) {
    int exp = xmaxc > 15 ? (xmaxc >> 3) - 1 : 0;
    int mant = xmaxc - (exp << 3);
    if (mant == 0) {
        exp = -4;
        mant = 7;
    } else {
        while (mant <= 7) {
            mant = (mant << 1) | 1;
            --exp;
        }
        mant -= 8;
    }
    const int32_t fac = kFAC[mant];
    const int shift = 6 - exp;  // 0 to 10
    const int32_t round = shift > 0 ? 1 << (shift - 1) : 0;
    std::memset(erp, 0, 40 * sizeof(int16_t));
    for (int i = 0; i < 13; ++i) {
        const int32_t pulse = ((xMc[i] << 1) - 7) * 4096;
        erp[Mc + 3 * i] = static_cast<int16_t>((MultR(fac, pulse) + round) >> shift);
    }
}

#if defined(QEL_GSM_SSSE3)
// The filter of Filter() below with each value in the first lane of a vector
// register: the processor's rounding Q15 multiply and its saturating 16-bit
// add and subtract are exactly the standard's mult_r, add and sub (mult_r's
// one exception, -32768 times -32768, cannot occur, see above), at a quarter
// of the instructions.
__attribute__((target("ssse3"))) void FilterSsse3(const int16_t* rp, int count, const int16_t* wt, int16_t* sr,
                                                   int16_t* v, int16_t& msrState) {
    const __m128i r0 = _mm_set1_epi16(rp[0]), r1 = _mm_set1_epi16(rp[1]), r2 = _mm_set1_epi16(rp[2]),
                  r3 = _mm_set1_epi16(rp[3]), r4 = _mm_set1_epi16(rp[4]), r5 = _mm_set1_epi16(rp[5]),
                  r6 = _mm_set1_epi16(rp[6]), r7 = _mm_set1_epi16(rp[7]);
    __m128i v0 = _mm_set1_epi16(v[0]), v1 = _mm_set1_epi16(v[1]), v2 = _mm_set1_epi16(v[2]),
            v3 = _mm_set1_epi16(v[3]), v4 = _mm_set1_epi16(v[4]), v5 = _mm_set1_epi16(v[5]),
            v6 = _mm_set1_epi16(v[6]), v7 = _mm_set1_epi16(v[7]);
    __m128i msr = _mm_set1_epi16(msrState);
    const __m128i deemphasis = _mm_set1_epi16(28180), truncate = _mm_set1_epi16(~7);
    for (int k = 0; k < count; ++k) {
        __m128i s = _mm_cvtsi32_si128(wt[k]);
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r7, v7));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r6, v6));
        v7 = _mm_adds_epi16(v6, _mm_mulhrs_epi16(r6, s));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r5, v5));
        v6 = _mm_adds_epi16(v5, _mm_mulhrs_epi16(r5, s));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r4, v4));
        v5 = _mm_adds_epi16(v4, _mm_mulhrs_epi16(r4, s));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r3, v3));
        v4 = _mm_adds_epi16(v3, _mm_mulhrs_epi16(r3, s));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r2, v2));
        v3 = _mm_adds_epi16(v2, _mm_mulhrs_epi16(r2, s));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r1, v1));
        v2 = _mm_adds_epi16(v1, _mm_mulhrs_epi16(r1, s));
        s = _mm_subs_epi16(s, _mm_mulhrs_epi16(r0, v0));
        v1 = _mm_adds_epi16(v0, _mm_mulhrs_epi16(r0, s));
        v0 = s;
        msr = _mm_adds_epi16(s, _mm_mulhrs_epi16(msr, deemphasis));
        sr[k] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_and_si128(_mm_adds_epi16(msr, msr), truncate)));
    }
    const __m128i all[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
    for (int i = 0; i < 8; ++i) v[i] = static_cast<int16_t>(_mm_cvtsi128_si32(all[i]));
    msrState = static_cast<int16_t>(_mm_cvtsi128_si32(msr));
}

// Long-term synthesis of one sub-frame, eight samples at a time: every
// product reads the past (the lag is at least 40), and mult_r with a gain
// that is never -32768 and the saturating add are the processor's own.
__attribute__((target("ssse3"))) void LongTermSsse3(int16_t brp, const int16_t* erp, const int16_t* past,
                                                    int16_t* drp) {
    const __m128i gain = _mm_set1_epi16(brp);
    for (int k = 0; k < 40; k += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(past + k));
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(erp + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(drp + k), _mm_adds_epi16(e, _mm_mulhrs_epi16(gain, p)));
    }
}

#endif

bool g_vectorFilter = true;

}  // namespace

bool CGsm610Decoder::UseVectorFilter(bool on) {
    const bool was = g_vectorFilter;
    g_vectorFilter = on;
#if defined(QEL_GSM_SSSE3)
    return was && cpu::HasSsse3();
#else
    return false && was;
#endif
}

void CGsm610Decoder::Reset() {
    std::memset(&m_state, 0, sizeof m_state);
    m_state.nrp = 40;
}

void CGsm610Decoder::Unpack(const uint8_t* block, Frame& first, Frame& second) {
    // 260 bits a frame: the second frame starts in the middle of byte 32.
    CBitReader a(block, 0, block + kBlockBytes);
    ReadFrame(a, first);
    CBitReader b(block, 260, block + kBlockBytes);
    ReadFrame(b, second);
}

void CGsm610Decoder::DecodeBlock(const uint8_t* block, int16_t* pcm) {
    Frame first, second;
    Unpack(block, first, second);
    DecodeFrame(first, pcm);
    DecodeFrame(second, pcm + kFrameSamples);
}

void CGsm610Decoder::LongTermSynthesis(int Nc, int bc, const int16_t* erp) {
    // A lag outside 40..120 repeats the last valid one.
    const int Nr = (Nc < 40 || Nc > 120) ? m_state.nrp : Nc;
    m_state.nrp = Nr;
    const int32_t brp = kQLB[bc];
    int16_t* drp = m_state.drp + 120;
#if defined(QEL_GSM_SSSE3)
    if (cpu::HasSsse3() && g_vectorFilter)
        LongTermSsse3(static_cast<int16_t>(brp), erp, drp - Nr, drp);
    else
#endif
        for (int k = 0; k < 40; ++k) drp[k] = Saturate(erp[k] + MultR(brp, drp[k - Nr]));
    std::memmove(m_state.drp, m_state.drp + 40, 120 * sizeof(int16_t));
}

void CGsm610Decoder::Filter(const int16_t* rp, int count, const int16_t* wt, int16_t* sr) {
#if defined(QEL_GSM_SSSE3)
    if (cpu::HasSsse3() && g_vectorFilter) return FilterSsse3(rp, count, wt, sr, m_state.v, m_state.msr);
#endif
    int16_t* v = m_state.v;
    int16_t r[8], vv[9];
    for (int i = 0; i < 8; ++i) r[i] = rp[i];
    for (int i = 0; i < 9; ++i) vv[i] = v[i];
    int16_t msr = m_state.msr;
    for (int k = 0; k < count; ++k) {
        // The last stage's update of v[8] is left out: no stage reads it.
        int16_t sri = SubSat(wt[k], static_cast<int16_t>(MultR(r[7], vv[7])));
        for (int i = 6; i >= 0; --i) {
            sri = SubSat(sri, static_cast<int16_t>(MultR(r[i], vv[i])));
            vv[i + 1] = AddSat(vv[i], static_cast<int16_t>(MultR(r[i], sri)));
        }
        vv[0] = sri;
        // The post-processing of each sample as it comes (its own chain of
        // dependencies runs beside the filter's): de-emphasis, then
        // upscaling and truncation to 13 bits.
        msr = AddSat(sri, static_cast<int16_t>(MultR(msr, 28180)));
        sr[k] = static_cast<int16_t>(AddSat(msr, msr) & ~7);
    }
    for (int i = 0; i < 9; ++i) v[i] = vv[i];
    m_state.msr = msr;
}

void CGsm610Decoder::ShortTermSynthesis(const uint8_t* LARc, const int16_t* wt, int16_t* sr) {
    int16_t* cur = m_state.LARpp[m_state.j];
    m_state.j ^= 1;
    const int16_t* prev = m_state.LARpp[m_state.j];
    for (int i = 0; i < 8; ++i) cur[i] = static_cast<int16_t>(DecodedLar(i, LARc[i]));

    // The coefficients move from the last frame's to this frame's over the
    // first 40 samples.
    int16_t rp[8];
    for (int i = 0; i < 8; ++i) rp[i] = ReflectionCoefficient((prev[i] >> 2) + (cur[i] >> 2) + (prev[i] >> 1));
    Filter(rp, 13, wt, sr);
    for (int i = 0; i < 8; ++i) rp[i] = ReflectionCoefficient((prev[i] >> 1) + (cur[i] >> 1));
    Filter(rp, 14, wt + 13, sr + 13);
    for (int i = 0; i < 8; ++i) rp[i] = ReflectionCoefficient((prev[i] >> 2) + (cur[i] >> 2) + (cur[i] >> 1));
    Filter(rp, 13, wt + 27, sr + 27);
    for (int i = 0; i < 8; ++i) rp[i] = ReflectionCoefficient(cur[i]);
    Filter(rp, 120, wt + 40, sr + 40);
}

void CGsm610Decoder::DecodeFrame(const Frame& f, int16_t* pcm) {
    int16_t wt[kFrameSamples];
    for (int s = 0; s < 4; ++s) {
        int16_t erp[40];
        RpeDecoding(f.xmaxc[s], f.Mc[s], f.xMc[s], erp);
        LongTermSynthesis(f.Nc[s], f.bc[s], erp);
        std::memcpy(wt + 40 * s, m_state.drp + 80, 40 * sizeof(int16_t));
    }
    ShortTermSynthesis(f.LARc, wt, pcm);
}

}  // namespace qel
