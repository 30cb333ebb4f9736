#include "codecs/G72x.h"

#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel {

namespace {

// Count of the powers of two 1 .. 16384 that are <= v.
inline int PowerIndex(int v) {
    if (v <= 0) return 0;
    const int n = std::bit_width(static_cast<unsigned>(v));
    return n > 15 ? 15 : n;
}

// Product of a predictor coefficient and a value in the floating format.
// Written without branches on the exponent: this runs eight times a sample.
[[maybe_unused]] inline int FloatMultiply(int an, int srn) {
    const int m = an > 0 ? an : ((-an) & 0x1FFF);
    const int bw = std::bit_width(static_cast<unsigned>(m));  // at most 13
    // m normalised to six bits: m >> (bw - 6), or m << (6 - bw); 32 for 0.
    const int mant = m != 0 ? (m << 6) >> bw : 32;
    const int we = bw - 6 + ((srn >> 6) & 0xF) - 13;
    const int wm = (mant * (srn & 0x3F) + 0x30) >> 4;
    // wm << we for we >= 0, wm >> -we otherwise (we >= -19).
    const int r = static_cast<int>((static_cast<int64_t>(wm) << 19) >> (19 - we)) & 0x7FFF;
    return ((an ^ srn) < 0) ? -r : r;
}

// A magnitude in the floating format kept in dq[] and sr[].
inline int ToFloat(int m) {
    const int e = PowerIndex(m);
    return (e << 6) + ((m << 6) >> e);
}

template <int N>
struct Tables;

template <>
struct Tables<2> {
    static constexpr int kLevels = 1;
    static constexpr int16_t kDecision[] = {261};
    static constexpr int16_t kDqln[] = {116, 365, 365, 116};
    static constexpr int32_t kW[] = {-704, 14048, 14048, -704};
    static constexpr int16_t kF[] = {0, 0xE00, 0xE00, 0};
    static constexpr int kMask = 0x3FFF;
    static constexpr int kBLeak = 8;
};

template <>
struct Tables<3> {
    static constexpr int kLevels = 3;
    static constexpr int16_t kDecision[] = {8, 218, 331};
    static constexpr int16_t kDqln[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
    static constexpr int32_t kW[] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
    static constexpr int16_t kF[] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};
    static constexpr int kMask = 0x3FFF;
    static constexpr int kBLeak = 8;
};

template <>
struct Tables<4> {
    static constexpr int kLevels = 7;
    static constexpr int16_t kDecision[] = {-124, 80, 178, 246, 300, 349, 400};
    static constexpr int16_t kDqln[] = {-2048, 4,   135, 213, 273, 323, 373, 425,
                                        425,   373, 323, 273, 213, 135, 4,   -2048};
    // The 4-bit scale factor multipliers are stored times 32.
    static constexpr int32_t kW[] = {-12 * 32, 18 * 32,   41 * 32,   64 * 32,  112 * 32, 198 * 32,
                                     355 * 32, 1122 * 32, 1122 * 32, 355 * 32, 198 * 32, 112 * 32,
                                     64 * 32,  41 * 32,   18 * 32,   -12 * 32};
    static constexpr int16_t kF[] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                                     0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};
    static constexpr int kMask = 0x3FFF;
    static constexpr int kBLeak = 8;
};

template <>
struct Tables<5> {
    static constexpr int kLevels = 15;
    static constexpr int16_t kDecision[] = {-122, -16, 68,  139, 198, 250, 298, 339,
                                            378,  413, 445, 475, 502, 528, 553};
    static constexpr int16_t kDqln[] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395,  429,
                                        459,   488, 514, 539, 566, 566, 539, 514, 488, 459,  429,
                                        395,   358, 318, 274, 224, 169, 104, 28,  -66, -2048};
    static constexpr int32_t kW[] = {448,  448,   768,   1248,  1280,  1312,  1856,  3200,  4512,  5728, 7008,
                                     8960, 11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                                     5728, 4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
    static constexpr int16_t kF[] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200,
                                     0x200, 0x200, 0x400, 0x600, 0x800, 0xA00, 0xC00, 0xC00,
                                     0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400, 0x200, 0x200,
                                     0x200, 0x200, 0x200, 0,     0,     0,     0,     0};
    static constexpr int kMask = 0x7FFF;
    static constexpr int kBLeak = 9;
};

// The quantizer: a difference d at step size y gives a code.
template <int N>
inline int Quantize(int d, int y) {
    using T = Tables<N>;
    const int dqm = d < 0 ? -d : d;
    // dqm >> 1 <= 16384: its bit width is the table index, no cap needed.
    const int e = std::bit_width(static_cast<unsigned>(dqm >> 1));
    const int mant = ((dqm << 7) >> e) & 0x7F;
    const int dln = (e << 7) + mant - (y >> 2);
    int i = 0;
    for (int j = 0; j < T::kLevels; ++j) i += dln >= T::kDecision[j] ? 1 : 0;
    constexpr int top = 2 * T::kLevels + 1;
    // Selections, not branches: the sign of d follows the signal. With 2
    // bits the lowest cell of d >= 0 is code 0 (there is no code 3 for it).
    const int positive = N == 2 ? i : (i == 0 ? top : i);
    return d < 0 ? top - i : positive;
}

// The inverse quantizer: a negative difference comes back as its magnitude
// minus 0x8000.
inline int Reconstruct(bool negative, int dqln, int y) {
    const int dql = dqln + (y >> 2);
    // dql < 1920 whenever it is used, so dex <= 14; the mask keeps the shift
    // defined for the unused value of a negative dql.
    const int dex = (dql >> 7) & 15;
    const int dqt = 128 + (dql & 127);
    const int dq = dql < 0 ? 0 : (dqt << 7) >> ((14 - dex) & 15);
    return negative ? dq - 0x8000 : dq;
}

inline int StepSize(const AdpcmState& s) {
    if (s.ap >= 256) return s.yu;
    int y = s.yl >> 6;
    const int dif = s.yu - y;
    const int al = s.ap >> 2;
    if (dif > 0)
        y += (dif * al) >> 6;
    else if (dif < 0)
        y += (dif * al + 0x3F) >> 6;
    return y;
}

struct Estimate {
    int se;
    int sez;
};

#if defined(__SSE2__)
// The eight products of the predictors at once, four lanes of 32 bits at a
// time. The normalisation of a coefficient's magnitude comes from its
// conversion to float (exact below 2^24), and the final shift is a product
// with a power of two in float, which is exact for these 8-bit mantissas;
// truncation by the conversion back matches the integer right shift.
inline __m128i FloatMultiply4(__m128i an, __m128i srn) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i positive = _mm_cmpgt_epi32(an, zero);
    const __m128i negated = _mm_and_si128(_mm_sub_epi32(zero, an), _mm_set1_epi32(0x1FFF));
    const __m128i m = _mm_or_si128(_mm_and_si128(positive, an), _mm_andnot_si128(positive, negated));
    const __m128i bits = _mm_castps_si128(_mm_cvtepi32_ps(m));
    // Bit width of m (0 for m = 0) and its top six bits (32 for m = 0).
    const __m128i bw =
        _mm_and_si128(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126)), _mm_cmpgt_epi32(m, zero));
    const __m128i mant =
        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(bits, 18), _mm_set1_epi32(31)), _mm_set1_epi32(32));
    const __m128i sexp = _mm_and_si128(_mm_srai_epi32(srn, 6), _mm_set1_epi32(0xF));
    const __m128i smant = _mm_and_si128(srn, _mm_set1_epi32(0x3F));
    // Both factors are below 64: a 16-bit product per lane is the whole product.
    const __m128i wm = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(mant, smant), _mm_set1_epi32(0x30)), 4);
    const __m128i we = _mm_sub_epi32(_mm_add_epi32(bw, sexp), _mm_set1_epi32(19));
    const __m128 scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(we, _mm_set1_epi32(127)), 23));
    const __m128i r =
        _mm_and_si128(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(wm), scale)), _mm_set1_epi32(0x7FFF));
    const __m128i sign = _mm_srai_epi32(_mm_xor_si128(an, srn), 31);
    return _mm_sub_epi32(_mm_xor_si128(r, sign), sign);
}

static_assert(offsetof(AdpcmState, b) == offsetof(AdpcmState, a) + 4, "a and b are adjacent");
static_assert(offsetof(AdpcmState, sr) == offsetof(AdpcmState, dq) + 12, "dq and sr are adjacent");

inline Estimate Predict(const AdpcmState& s) {
    const char* base = reinterpret_cast<const char*>(&s);
    // Coefficients a0 a1 b0..b5, turned to b0..b5 a0 a1 to face dq0..dq5 sr0 sr1.
    __m128i coef = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsetof(AdpcmState, a)));
    coef = _mm_shuffle_epi32(coef, _MM_SHUFFLE(0, 3, 2, 1));
    const __m128i val = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsetof(AdpcmState, dq)));
    // Sign-extended to 32 bits; the coefficients shifted right by 2.
    const __m128i anLo = _mm_srai_epi32(_mm_unpacklo_epi16(coef, coef), 18);
    const __m128i anHi = _mm_srai_epi32(_mm_unpackhi_epi16(coef, coef), 18);
    const __m128i srLo = _mm_srai_epi32(_mm_unpacklo_epi16(val, val), 16);
    const __m128i srHi = _mm_srai_epi32(_mm_unpackhi_epi16(val, val), 16);
    const __m128i lo = FloatMultiply4(anLo, srLo);  // b0..b3
    const __m128i hi = FloatMultiply4(anHi, srHi);  // b4 b5 a0 a1
    // zero: the four low lanes and the first two high ones; pole: the last two.
    __m128i z = _mm_add_epi32(lo, _mm_and_si128(hi, _mm_set_epi32(0, 0, -1, -1)));
    z = _mm_add_epi32(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(1, 0, 3, 2)));
    z = _mm_add_epi32(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i p = _mm_add_epi32(hi, _mm_shuffle_epi32(hi, _MM_SHUFFLE(2, 3, 0, 1)));
    const int sezi = static_cast<int16_t>(_mm_cvtsi128_si32(z));
    const int pole = _mm_cvtsi128_si32(_mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 2, 2)));
    return {static_cast<int16_t>(sezi + pole) >> 1, sezi >> 1};
}
#else
inline Estimate Predict(const AdpcmState& s) {
    int zero = 0;
    for (int i = 0; i < 6; ++i) zero += FloatMultiply(s.b[i] >> 2, s.dq[i]);
    const int sezi = static_cast<int16_t>(zero);
    const int pole = FloatMultiply(s.a[0] >> 2, s.sr[0]) + FloatMultiply(s.a[1] >> 2, s.sr[1]);
    return {static_cast<int16_t>(sezi + pole) >> 1, sezi >> 1};
}
#endif

inline int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The coder's quantities are 16-bit: a sum that leaves the range wraps, as in
// every conforming coder, or the predictor drifts away from the peer's.
inline int Wrap16(int v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned>(v)));
}

// The reconstructed signal sr from the estimate and the quantized difference.
// With 5 bits the difference reaches 23296, so se + dq can leave 16 bits.
template <int N>
inline int Reconstruction(const Estimate& est, int dq) {
    return Wrap16(dq < 0 ? est.se - (dq & Tables<N>::kMask) : est.se + dq);
}

// The floating format of a signed value whose magnitude is m: zero is 0x20,
// a negative value is its magnitude's form minus 0x400 (so -0 is 0xFC20).
inline int16_t Floating(int m, bool negative) {
    const int f = m == 0 ? 0x20 : ToFloat(m);
    return static_cast<int16_t>(f - (negative ? 0x400 : 0));
}

// The signs below follow the signal and cannot be predicted, so the update is
// written as selections rather than branches.
template <int N>
inline void Update(AdpcmState& s, int y, int wi, int fi, int dq, int sr, int dqsez) {
    const int pk0 = dqsez < 0 ? 1 : 0;
    const int mag = dq & 0x7FFF;

    const int ylint = s.yl >> 15;
    const int ylfrac = (s.yl >> 10) & 0x1F;
    const int thr = ylint > 9 ? 31 << 10 : (32 + ylfrac) << ylint;
    const bool tr = s.td == 1 && mag > ((thr + (thr >> 1)) >> 1);

    const int yu = Clamp(y + ((wi - y) >> 5), 544, 5120);
    s.yu = static_cast<int16_t>(yu);
    s.yl += yu + ((-s.yl) >> 6);

    int a2p = 0;
    if (tr) {
        s.a[0] = s.a[1] = 0;
        for (int16_t& b : s.b) b = 0;
    } else {
        const int pks1 = pk0 ^ s.pk[0];
        a2p = s.a[1] - (s.a[1] >> 7);
        int a1 = s.a[0] - (s.a[0] >> 8);
        if (dqsez != 0) {
            const int fa1 = pks1 ? s.a[0] : -s.a[0];
            // fa1 >> 5 limited to -256 .. 255; then a step of 128 towards the
            // sign pattern, limited to +-12288.
            a2p += Clamp(fa1 >> 5, -256, 255);
            a2p = Clamp(a2p + ((pk0 ^ s.pk[1]) ? -128 : 128), -12288, 12288);
            a1 += pks1 ? -192 : 192;
        }
        const int a1ul = 15360 - a2p;
        a1 = Clamp(a1, -a1ul, a1ul);

        const int step = mag != 0 ? 128 : 0;
#if defined(__SSE2__)
        // The six b at once, in 16-bit lanes 2..7 of a0 a1 b0..b5 (16-bit
        // lanes wrap as the coefficients do); dq is 16 bits wide as well.
        char* base = reinterpret_cast<char*>(&s);
        const __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsetof(AdpcmState, a)));
        const __m128i past = _mm_slli_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsetof(AdpcmState, dq))), 4);
        const __m128i differ =
            _mm_srai_epi16(_mm_xor_si128(past, _mm_set1_epi16(static_cast<int16_t>(dq))), 15);
        const __m128i delta =
            _mm_sub_epi16(_mm_xor_si128(_mm_set1_epi16(static_cast<int16_t>(step)), differ), differ);
        __m128i nb = _mm_add_epi16(_mm_sub_epi16(ab, _mm_srai_epi16(ab, Tables<N>::kBLeak)), delta);
        nb = _mm_insert_epi16(nb, static_cast<int16_t>(a1), 0);
        nb = _mm_insert_epi16(nb, static_cast<int16_t>(a2p), 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + offsetof(AdpcmState, a)), nb);
#else
        s.a[0] = static_cast<int16_t>(a1);
        s.a[1] = static_cast<int16_t>(a2p);
        for (int i = 0; i < 6; ++i) {
            const int b = s.b[i] - (s.b[i] >> Tables<N>::kBLeak);
            // Sixteen bits hold the coefficient; a long run of one sign wraps it.
            s.b[i] = static_cast<int16_t>(b + (((dq ^ s.dq[i]) >= 0) ? step : -step));
        }
#endif
    }

    // sr <= -32768 is stored as -0.
    const int16_t srf = Floating(sr <= -32768 ? 0 : (sr < 0 ? -sr : sr), sr < 0);
#if defined(__SSE2__)
    {
        // dq0..dq5 sr0 sr1 move up one lane: dq5 drops out (lane 6 takes the
        // new sr0) and the old sr0 lands in sr1.
        char* base = reinterpret_cast<char*>(&s);
        __m128i v = _mm_slli_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offsetof(AdpcmState, dq))), 2);
        v = _mm_insert_epi16(v, Floating(mag, dq < 0), 0);
        v = _mm_insert_epi16(v, srf, 6);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(base + offsetof(AdpcmState, dq)), v);
    }
#else
    for (int i = 5; i > 0; --i) s.dq[i] = s.dq[i - 1];
    s.dq[0] = Floating(mag, dq < 0);
    s.sr[1] = s.sr[0];
    s.sr[0] = srf;
#endif

    s.pk[1] = s.pk[0];
    s.pk[0] = static_cast<int16_t>(pk0);
    s.td = (!tr && a2p < -11776) ? 1 : 0;

    s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
    s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));

    if (tr) {
        s.ap = 256;
    } else {
        const int spread = (s.dms << 2) - s.dml;
        const bool fast = (y < 1536) | (s.td == 1) | ((spread < 0 ? -spread : spread) >= (s.dml >> 3));
        s.ap = static_cast<int16_t>(s.ap + (fast ? (0x200 - s.ap) >> 4 : (-s.ap) >> 4));
    }
}

}  // namespace

CG72x::CG72x() : m_stateData(AdpcmState::Fresh()), m_state(&m_stateData) {}

CG72x::~CG72x() = default;

void CG72x::Reset() {
    *m_state = AdpcmState::Fresh();
}

template <int N>
int CG72x::Encode(int sample) {
    using T = Tables<N>;
    AdpcmState& s = *m_state;
    const Estimate est = Predict(s);
    const int y = StepSize(s);
    const int d = static_cast<int16_t>((static_cast<int16_t>(sample) >> 2) - est.se);
    const int i = Quantize<N>(d, y);
    const int dq = Reconstruct((i & (1 << (N - 1))) != 0, T::kDqln[i], y);
    const int sr = Reconstruction<N>(est, dq);
    Update<N>(s, y, T::kW[i], T::kF[i], dq, sr, Wrap16(sr + est.sez - est.se));
    return i;
}

template <int N>
int CG72x::Decode(int code) {
    using T = Tables<N>;
    AdpcmState& s = *m_state;
    const int i = code & ((1 << N) - 1);
    const Estimate est = Predict(s);
    const int y = StepSize(s);
    const int dq = Reconstruct((i & (1 << (N - 1))) != 0, T::kDqln[i], y);
    const int sr = Reconstruction<N>(est, dq);
    Update<N>(s, y, T::kW[i], T::kF[i], dq, sr, Wrap16(sr + est.sez - est.se));
    // Four times the reconstruction, limited to 16 bits: a loud passage whose
    // reconstruction overshoots comes back clipped rather than wrapped round
    // into a click of the other sign. The state above is untouched by this.
    return Clamp(sr * 4, -32768, 32767);
}

int CG72x::Encode2Bit(int sample) {
    return Encode<2>(sample);
}
int CG72x::Encode3Bit(int sample) {
    return Encode<3>(sample);
}
int CG72x::Encode4Bit(int sample) {
    return Encode<4>(sample);
}
int CG72x::Encode5Bit(int sample) {
    return Encode<5>(sample);
}
int CG72x::Decode2Bit(int code) {
    return Decode<2>(code);
}
int CG72x::Decode3Bit(int code) {
    return Decode<3>(code);
}
int CG72x::Decode4Bit(int code) {
    return Decode<4>(code);
}
int CG72x::Decode5Bit(int code) {
    return Decode<5>(code);
}

}  // namespace qel
