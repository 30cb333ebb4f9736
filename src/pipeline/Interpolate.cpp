#include "pipeline/Interpolate.h"

#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qel {

namespace {

inline int32_t Load16(const uint8_t* p, int64_t i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, sizeof v);
    return v;
}

// Resampled values are kept within +-32767, so -32768 never occurs.
inline int16_t ClipToSample(double v) {
    return static_cast<int16_t>(std::min(std::max(v, -32767.0), 32767.0));
}

inline int16_t ClipToSample(int32_t v) {
    return static_cast<int16_t>(std::clamp(v, -32767, 32767));
}

// Every value is computed by the same expression as when stepping the input
// index output by output, but each input interval (x[j - 1], x[j]) takes the
// outputs due up to x[j]'s time in one inner loop. Times only grow, so this
// gives every output the first j not before it.
template <int kStride>
int32_t Plain(const InterpolationBlock& b, int16_t* dst, int32_t count) {
    const uint8_t* pcm = b.pcm;
    const int64_t n = b.n, f = b.f;
    const int ch = b.ch;
    const double S = b.S, invS = b.invS, invT = b.invT, p = b.p;
    const auto x = [&](int64_t j) { return Load16(pcm, j * kStride + ch); };
    // Outputs up to the time of x[0] lie between the previous block's last
    // sample and x[0].
    const double tFirst = static_cast<double>(f) * invS;
    const double tLast = static_cast<double>(f - 1) * invS;
    const int32_t L = b.last, x0 = x(0);
    int32_t i = 0;
    for (; i < count; ++i) {
        const double t = static_cast<double>(i) * invT + p;
        if (tFirst < t) break;
        dst[i] = ClipToSample(L + (t - tLast) * S * (x0 - L));
    }
    if (i == count) return i;
    // The integers i and f + j are counted in doubles as well (exact below
    // 2^53): the same times without a conversion in the loop.
    double id = static_cast<double>(i);
    double t = id * invT + p;  // time of output i
    double jd = static_cast<double>(f + 1);
    for (int64_t j = 1; j < n; ++j, jd += 1.0) {
        const double tj = jd * invS;
        if (tj < t) continue;
        const double t0 = (jd - 1.0) * invS;
        const int32_t y0 = x(j - 1), y1 = x(j);
        const double d = y1 - y0;
        do {
            // t lies in (t0, tj], so v stays within +-2 * 32768 and the
            // truncation is exact before clipping.
            const double v = y0 + (t - t0) * S * d;
            dst[i] = ClipToSample(static_cast<int32_t>(v));
            if (++i == count) return i;
            id += 1.0;
            t = id * invT + p;
        } while (!(tj < t));
    }
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
// Intervals handled per round, and room for the times of their outputs.
constexpr int32_t kRound = 128;
constexpr int32_t kTimes = 2560;

// What one round knows of its intervals k = 0..K-1 (input interval j0 + k):
// where its outputs end (as a count), and its start time, start value and
// slope, each at index k.
struct Round {
    alignas(32) int32_t ends[kRound];
    alignas(32) double t0[kRound + 4];
    alignas(32) double y0[kRound + 4];
    alignas(32) double d[kRound + 4];
    alignas(32) double times[kTimes + 8];  // times[q]: time of output base + q
};

// Four outputs from dst[i] on between (t0, y0) and the next sample, y0 + d,
// at times t. t lies within (t0, t0 + 1 / S] here, so v stays within
// +-2 * 32768 and truncating before clipping gives the scalar result.
__attribute__((target("avx"), always_inline)) inline void FourOutputs(int16_t* dst, int32_t i, __m256d t,
                                                                      __m256d S, __m256d t0, __m256d y0,
                                                                      __m256d d) {
    const __m256d v = _mm256_add_pd(y0, _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(t, t0), S), d));
    const __m128i q = _mm256_cvttpd_epi32(v);
    const __m128i s = _mm_max_epi16(_mm_packs_epi32(q, q), _mm_set1_epi16(-32767));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), s);
}

// The times of outputs i..i+3: from the round's table when they fit there,
// else computed as the table's entries are.
__attribute__((target("avx"), always_inline)) inline __m256d TimesAt(const double* times, bool fits,
                                                                     int32_t i, int32_t base, __m256d invT,
                                                                     __m256d p) {
    if (fits) return _mm256_loadu_pd(times + (i - base));
    const __m256d iv =
        _mm256_add_pd(_mm256_set1_pd(static_cast<double>(i)), _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    return _mm256_add_pd(_mm256_mul_pd(iv, invT), p);
}

// Each round first finds, four intervals at a time, where each interval's
// outputs end, its start time, value and slope, and the times of all its
// outputs; then it computes the outputs interval by interval, kGroup at a
// time (8 when intervals mostly hold more than four outputs, so the group
// loop runs once per interval and its branch stays predictable). A group may
// run past its interval's last output; the next interval overwrites those.
// All times are integers times a reciprocal rate, as in Plain: i + lane is
// exact in double, and so are the differences of two samples.
template <int kStride, int kGroup>
__attribute__((target("avx"))) int32_t RunsAvx(const InterpolationBlock& b, int16_t* dst, int32_t count) {
    const uint8_t* pcm = b.pcm;
    const int64_t n = b.n, f = b.f;
    const int ch = b.ch;
    const double invS = b.invS, T = b.T, invT = b.invT, p = b.p;
    const __m256d lanes = _mm256_set_pd(3.0, 2.0, 1.0, 0.0);
    const __m256d invSv = _mm256_set1_pd(invS), invTv = _mm256_set1_pd(invT), pv = _mm256_set1_pd(p);
    const __m256d Tv = _mm256_set1_pd(T), Sv = _mm256_set1_pd(b.S), one = _mm256_set1_pd(1.0);
    const __m256d zero = _mm256_setzero_pd(), countv = _mm256_set1_pd(count);
    const auto x = [&](int64_t j) { return Load16(pcm, j * kStride + ch); };
    const auto time = [&](int64_t i) { return static_cast<double>(i) * invT + p; };
    // The first output after time tj (count when there is none), exactly:
    // the estimate is moved to the boundary of the computed times.
    const auto after = [&](double tj) -> int32_t {
        const double e = (tj - p) * T;
        int64_t i = e < 0 ? 0 : e >= count ? count : static_cast<int64_t>(e) + 1;
        while (i > 0 && time(i - 1) > tj) --i;
        while (i < count && !(time(i) > tj)) ++i;
        return static_cast<int32_t>(i);
    };

    Round r;
    int32_t start = 0;
    double tPrev = static_cast<double>(f - 1) * invS;
    double yPrev = b.last;
    for (int64_t j0 = 0; j0 < n && start < count; j0 += kRound) {
        const int32_t K = static_cast<int32_t>(std::min<int64_t>(kRound, n - j0));
        r.t0[0] = tPrev;
        r.y0[0] = yPrev;
        for (int32_t k = 0; k < K; k += 4) {
            const __m256d tj =
                _mm256_mul_pd(_mm256_add_pd(_mm256_set1_pd(static_cast<double>(f + j0 + k)), lanes), invSv);
            _mm256_storeu_pd(r.t0 + k + 1, tj);
            // First output after tj: (tj - p) * T rounded down, plus one,
            // within [0, count]; checked against the times of the outputs
            // on either side of it.
            __m256d e = _mm256_add_pd(_mm256_floor_pd(_mm256_mul_pd(_mm256_sub_pd(tj, pv), Tv)), one);
            e = _mm256_min_pd(_mm256_max_pd(e, zero), countv);
            const __m256d before = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(e, one), invTv), pv);
            const __m256d at = _mm256_add_pd(_mm256_mul_pd(e, invTv), pv);
            const __m256d late =
                _mm256_and_pd(_mm256_cmp_pd(before, tj, _CMP_GT_OQ), _mm256_cmp_pd(e, zero, _CMP_GT_OQ));
            const __m256d early =
                _mm256_and_pd(_mm256_cmp_pd(at, tj, _CMP_LE_OQ), _mm256_cmp_pd(e, countv, _CMP_LT_OQ));
            _mm_store_si128(reinterpret_cast<__m128i*>(r.ends + k), _mm256_cvttpd_epi32(e));
            if (_mm256_movemask_pd(_mm256_or_pd(late, early)) != 0) {
                for (int l = 0; l < 4; ++l) r.ends[k + l] = after(r.t0[k + l + 1]);
            }
            // The samples x[j0 + k .. + 3] as doubles; past the block's end
            // they are not read.
            __m128i xi;
            if (k + 4 <= K) {
                const uint8_t* at16 = pcm + 2 * ((j0 + k) * kStride);
                if constexpr (kStride == 1) {
                    xi = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at16)));
                } else {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at16));
                    xi = ch == 0 ? _mm_srai_epi32(_mm_slli_epi32(v, 16), 16) : _mm_srai_epi32(v, 16);
                }
            } else {
                alignas(16) int32_t tail[4] = {0, 0, 0, 0};
                for (int l = 0; k + l < K; ++l) tail[l] = x(j0 + k + l);
                xi = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
            }
            _mm256_storeu_pd(r.y0 + k + 1, _mm256_cvtepi32_pd(xi));
        }
        for (int32_t k = 0; k < K; k += 4)
            _mm256_store_pd(r.d + k, _mm256_sub_pd(_mm256_loadu_pd(r.y0 + k + 1), _mm256_load_pd(r.y0 + k)));
        tPrev = r.t0[K];
        yPrev = r.y0[K];

        // Times of the outputs from start up to the round's last end, and
        // the groups beyond it; a round whose outputs do not fit (a ratio
        // far beyond the table's) computes them group by group.
        const int32_t base = start;
        const int64_t timed = int64_t{r.ends[K - 1]} - start + kGroup;
        const bool fits = timed <= kTimes;
        if (fits) {
            __m256d iv = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(start)), lanes);
            const __m256d four = _mm256_set1_pd(4.0);
            for (int64_t q = 0; q < timed; q += 4) {
                _mm256_store_pd(r.times + q, _mm256_add_pd(_mm256_mul_pd(iv, invTv), pv));
                iv = _mm256_add_pd(iv, four);
            }
        }
        int32_t k = 0;
        if (j0 == 0 && r.ends[0] > 0) {
            // Outputs up to x[0] lie between the previous block's last sample
            // and x[0], and may be put at any time before x[0]: clip before
            // truncating, as the plain path does.
            const __m256d t0 = _mm256_set1_pd(r.t0[0]), y0 = _mm256_set1_pd(r.y0[0]),
                          d = _mm256_set1_pd(r.d[0]);
            for (int32_t i = 0; i < r.ends[0]; i += 4) {
                __m256d v = _mm256_add_pd(
                    y0,
                    _mm256_mul_pd(
                        _mm256_mul_pd(_mm256_sub_pd(TimesAt(r.times, fits, i, base, invTv, pv), t0), Sv), d));
                v = _mm256_min_pd(_mm256_max_pd(v, _mm256_set1_pd(-32767.0)), _mm256_set1_pd(32767.0));
                const __m128i q = _mm256_cvttpd_epi32(v);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(q, q));
            }
            start = r.ends[0];
            k = 1;
        }
        for (; k < K; ++k) {
            const int32_t end = r.ends[k];
            if (end <= start) continue;
            const __m256d t0 = _mm256_broadcast_sd(r.t0 + k), y0 = _mm256_broadcast_sd(r.y0 + k);
            const __m256d d = _mm256_broadcast_sd(r.d + k);
            for (int32_t i = start; i < end; i += kGroup) {
                FourOutputs(dst, i, TimesAt(r.times, fits, i, base, invTv, pv), Sv, t0, y0, d);
                if constexpr (kGroup == 8)
                    FourOutputs(dst, i + 4, TimesAt(r.times, fits, i + 4, base, invTv, pv), Sv, t0, y0, d);
            }
            start = end;
        }
    }
    return start;
}
#endif

}  // namespace

int32_t InterpolatePlain(const InterpolationBlock& b, int16_t* dst, int32_t count) {
    return b.stride == 1 ? Plain<1>(b, dst, count) : Plain<2>(b, dst, count);
}

int32_t InterpolateRuns(const InterpolationBlock& b, int16_t* dst, int32_t count) {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu::HasAvx()) {
        const bool wide = b.T > 3 * b.S;
        if (b.stride == 1) return wide ? RunsAvx<1, 8>(b, dst, count) : RunsAvx<1, 4>(b, dst, count);
        return wide ? RunsAvx<2, 8>(b, dst, count) : RunsAvx<2, 4>(b, dst, count);
    }
#endif
    return InterpolatePlain(b, dst, count);
}

}  // namespace qel
