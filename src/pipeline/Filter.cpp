#include "pipeline/Filter.h"

#include "platform/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qel {

namespace {

constexpr int32_t kTaps = CFilter::kTaps;

using V4 = double __attribute__((vector_size(32)));
using V4i = long long __attribute__((vector_size(32)));

// CFilter::LimitFirOutput on four lanes at once.
__attribute__((always_inline)) inline void LimitLanes(V4& a) {
    const V4 hi = {32767.0, 32767.0, 32767.0, 32767.0};
    const V4 hiOut = {32766.0, 32766.0, 32766.0, 32766.0};
    const V4i up = a > hi;
    const V4i down = a < -hi;
    const V4i bits = ((V4i)a & ~(up | down)) | ((V4i)hiOut & up) | ((V4i)(-hiOut) & down);
    a = (V4)bits;
}

// out[i] = the limited sum over k of h[k] * base[i - k], for whole groups of
// 4 * kVec outputs; returns how many outputs it wrote. Every lane adds its products
// in the order k = 0..49 starting from 0.0, exactly as the plain loop does,
// so the results do not depend on the vector width.
template <int kVec>
__attribute__((always_inline)) inline int32_t FirGroups(const double* h, const double* base, double* out,
                                                        int32_t count) {
    constexpr int32_t kGroup = 4 * kVec;
    int32_t i = 0;
    for (; i + kGroup <= count; i += kGroup) {
        V4 acc[kVec];
        for (int v = 0; v < kVec; ++v) acc[v] = V4{0.0, 0.0, 0.0, 0.0};
        for (int32_t k = 0; k < kTaps; ++k) {
            const double hk = h[k];
            const V4 hv = {hk, hk, hk, hk};
            const double* p = base + i - k;
            for (int v = 0; v < kVec; ++v) {
                V4 xv;
                std::memcpy(&xv, p + 4 * v, sizeof xv);
                acc[v] += hv * xv;
            }
        }
        for (int v = 0; v < kVec; ++v) {
            LimitLanes(acc[v]);
            std::memcpy(out + i + 4 * v, &acc[v], sizeof acc[v]);
        }
    }
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) int32_t FirGroupsAvx(const double* h, const double* base, double* out,
                                                    int32_t count) {
    return FirGroups<8>(h, base, out, count);
}
#endif

int32_t FirGroupsBase(const double* h, const double* base, double* out, int32_t count) {
    return FirGroups<4>(h, base, out, count);
}

void FirSpan(const double* h, const double* base, double* out, int32_t count) {
    int32_t done;
#if defined(__x86_64__) || defined(__i386__)
    // Separate multiplies and adds on either path (no FMA is enabled), so
    // both give the same bits.
    if (cpu::HasAvx())
        done = FirGroupsAvx(h, base, out, count);
    else
        done = FirGroupsBase(h, base, out, count);
#else
    done = FirGroupsBase(h, base, out, count);
#endif
    for (int32_t i = done; i < count; ++i) {
        double acc = 0.0;
        for (int32_t k = 0; k < kTaps; ++k) acc += h[k] * base[i - k];
        out[i] = CFilter::LimitFirOutput(acc);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The FIR with the block split into four equal parts, one per vector lane:
// lanes[m][l] = src(m + l * M) for m from -(kTaps - 1), where src is the
// history before the block and zero after it. A lane then sums output
// g + l * M exactly as the plain loop does (products in the order k = 0..49
// from 0.0), but every load is an aligned vector rather than one at any
// offset, which measured several per cent faster for the whole converter.
constexpr int32_t kLaneGroup = 8;

// Writes the outputs either as doubles (out) or truncated toward zero as
// 16-bit samples (samples), the way the converter stores them.
template <bool kToSamples>
__attribute__((target("avx"))) void FirLanesAvx(const double* h, const double* lanes, int32_t M, double* out,
                                                int16_t* samples, int32_t n) {
    static_assert(kTaps % 2 == 0);
    const double* base = lanes + 4 * (kTaps - 1);
    for (int32_t g = 0; g < M; g += kLaneGroup) {
        __m256d sum[kLaneGroup];
        for (int v = 0; v < kLaneGroup; ++v) sum[v] = _mm256_setzero_pd();
        // Two taps per pass: row g + v - k serves output row v with tap k
        // and output row v + 1 with tap k + 1, so nine loads feed sixteen
        // products. Rows go downwards, so that every output row still adds
        // tap k before tap k + 1.
        for (int32_t k = 0; k < kTaps; k += 2) {
            const __m256d h0 = _mm256_broadcast_sd(h + k), h1 = _mm256_broadcast_sd(h + k + 1);
            const double* rows = base + 4 * (g - k);
#pragma GCC unroll 9
            for (int r = kLaneGroup - 1; r >= -1; --r) {
                __m256d x = _mm256_load_pd(rows + 4 * r);
                // Keeps the row in a register: folded into both multiplies
                // it would be loaded twice.
                __asm__("" : "+x"(x));
                if (r >= 0) sum[r] = _mm256_add_pd(sum[r], _mm256_mul_pd(h0, x));
                if (r + 1 < kLaneGroup) sum[r + 1] = _mm256_add_pd(sum[r + 1], _mm256_mul_pd(h1, x));
            }
        }
        V4 acc[kLaneGroup];
        for (int v = 0; v < kLaneGroup; ++v) {
            acc[v] = reinterpret_cast<V4&>(sum[v]);
            LimitLanes(acc[v]);
        }
        if constexpr (kToSamples) {
            // Outputs g..g+7 of each lane are eight consecutive samples:
            // transpose the truncated sums and store each lane's at once.
            __m128i q[kLaneGroup];
            for (int v = 0; v < kLaneGroup; ++v)
                q[v] = _mm256_cvttpd_epi32(reinterpret_cast<__m256d&>(acc[v]));
            __m128i half[2][4];
            for (int u = 0; u < 2; ++u) {
                const __m128i* a = q + 4 * u;
                const __m128i lo01 = _mm_unpacklo_epi32(a[0], a[1]), lo23 = _mm_unpacklo_epi32(a[2], a[3]);
                const __m128i hi01 = _mm_unpackhi_epi32(a[0], a[1]), hi23 = _mm_unpackhi_epi32(a[2], a[3]);
                half[u][0] = _mm_unpacklo_epi64(lo01, lo23);
                half[u][1] = _mm_unpackhi_epi64(lo01, lo23);
                half[u][2] = _mm_unpacklo_epi64(hi01, hi23);
                half[u][3] = _mm_unpackhi_epi64(hi01, hi23);
            }
            for (int l = 0; l < 4; ++l) {
                // The limited sums lie within +-32767: the packing is exact.
                const __m128i r = _mm_packs_epi32(half[0][l], half[1][l]);
                const int64_t i = int64_t{g} + int64_t{l} * M;
                if (i + kLaneGroup <= n) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), r);
                } else {
                    alignas(16) int16_t tail[kLaneGroup];
                    _mm_store_si128(reinterpret_cast<__m128i*>(tail), r);
                    for (int e = 0; e < kLaneGroup && i + e < n; ++e) samples[i + e] = tail[e];
                }
            }
        } else {
            for (int v = 0; v < kLaneGroup; ++v) {
                for (int l = 0; l < 4; ++l) {
                    const int64_t i = int64_t{g} + v + int64_t{l} * M;
                    if (i < n) out[i] = acc[v][l];
                }
            }
        }
    }
}
// Rows [from, to) of the lanes (a multiple of four rows, all four lanes
// within the block): four samples of each lane converted at once and
// transposed into four rows.
__attribute__((target("avx"))) void SampleRowsAvx(const int16_t* x, double* lanes, int32_t M, int64_t from,
                                                  int64_t to) {
    for (int64_t r = from; r < to; r += 4) {
        __m256d c[4];
        for (int l = 0; l < 4; ++l) {
            const int16_t* at = x + (int64_t{l} * M - (kTaps - 1) + r);
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
            c[l] = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(v));
        }
        // c[l] holds rows r..r+3 of lane l; row r + i takes element i of each.
        const __m256d lo01 = _mm256_unpacklo_pd(c[0], c[1]), hi01 = _mm256_unpackhi_pd(c[0], c[1]);
        const __m256d lo23 = _mm256_unpacklo_pd(c[2], c[3]), hi23 = _mm256_unpackhi_pd(c[2], c[3]);
        double* row = lanes + 4 * r;
        _mm256_store_pd(row, _mm256_permute2f128_pd(lo01, lo23, 0x20));
        _mm256_store_pd(row + 4, _mm256_permute2f128_pd(hi01, hi23, 0x20));
        _mm256_store_pd(row + 8, _mm256_permute2f128_pd(lo01, lo23, 0x31));
        _mm256_store_pd(row + 12, _mm256_permute2f128_pd(hi01, hi23, 0x31));
    }
}

#endif

}  // namespace

CFilter::CFilter() : m_designer(kTaps), m_history(new double[kHistorySize]) {
    std::fill(m_history.get(), m_history.get() + kHistorySize, 0.0);
}

CFilter::~CFilter() = default;

void CFilter::Design(int32_t kind, double gainDb, double frequency, double sampleRate, double quality) {
    if (kind == kFirLowPass) {
        // Without a usable design the filter has no kind: Run and SetHistory
        // do nothing and the converter passes its samples on unfiltered.
        m_kind = DesignLowPass(frequency, sampleRate, quality) ? kind : kNone;
        return;
    }
    if (kind < kLowPass || kind > kHighShelf) {
        m_kind = kNone;
        return;
    }
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double Q = (quality == 0 ? 1.0 : quality) / 100.0;
    const double alpha = sn / (2 * Q);
    const double beta = std::sqrt((A * A + 1) / Q - (A - 1) * (A - 1));
    double b0 = 0, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
        case kLowPass:
            b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case kHighPass:
            b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case kBandPassPeakQ:
            b0 = Q * alpha, b1 = 0, b2 = -Q * alpha;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case kBandPass:
            b0 = alpha, b1 = 0, b2 = -alpha;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case kNotch:
            b0 = 1, b1 = -2 * cs, b2 = 1;
            a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
            break;
        case kPeaking:
            b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
            a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
            break;
        case kLowShelf:
            b0 = A * ((A + 1) - (A - 1) * cs + beta * sn);
            b1 = 2 * A * ((A - 1) - (A + 1) * cs);
            b2 = A * ((A + 1) - (A - 1) * cs - beta * sn);
            a0 = (A + 1) + (A - 1) * cs + beta * sn;
            a1 = -2 * ((A - 1) + (A + 1) * cs);
            a2 = (A + 1) + (A - 1) * cs - beta * sn;
            break;
        case kHighShelf:
            b0 = A * ((A + 1) + (A - 1) * cs + beta * sn);
            b1 = -2 * A * ((A - 1) + (A + 1) * cs);
            b2 = A * ((A + 1) + (A - 1) * cs - beta * sn);
            a0 = (A + 1) - (A - 1) * cs + beta * sn;
            a1 = 2 * ((A - 1) - (A + 1) * cs);
            a2 = (A + 1) - (A - 1) * cs - beta * sn;
            break;
        default:
            break;
    }
    m_a0 = a0;
    m_b0 = b0 / a0, m_b1 = b1 / a0, m_b2 = b2 / a0, m_a1 = a1 / a0, m_a2 = a2 / a0;
    m_kind = kind;
}

bool CFilter::DesignLowPass(double passEdge, double sampleRate, double stopWeight) {
    std::fill(m_history.get(), m_history.get() + kHistorySize, 0.0);
    m_designSteps = 0;
    const double half = sampleRate / 2;
    const double stopEnd = half - 1;
    // A 1000 Hz transition where it fits, otherwise 30 % of what is left.
    const double stopStart =
        (stopEnd >= passEdge + 1000) ? passEdge + 1000 : passEdge + double{0.3f} * (half - passEdge);
    // Raising the rate by less than about 3 Hz leaves no room for a stop band
    // above the pass band: designed anyway, the "low-pass" doubles the gain
    // at DC. No filter is better than that one.
    if (!(passEdge > 0 && stopStart > passEdge && stopEnd > stopStart)) return false;
    m_passEdge = passEdge / sampleRate;
    const double freq[5] = {0, passEdge / sampleRate, -1, stopStart / sampleRate, stopEnd / sampleRate};
    const double gain[5] = {1, 1, -1, 0, 0};
    const double weight[5] = {1, 1, -1, stopWeight, stopWeight};
    m_designSteps = m_designer.Design(freq, gain, weight, 5);
    // Nothing solved: the designer's stand-in average is no low-pass either.
    return m_designSteps > 0;
}

double CFilter::PassBandErrorDb() const {
    if (m_kind != kFirLowPass) return HUGE_VAL;
    const double* h = m_designer.Taps();
    // Denser than the ripples of 25 cosine terms, band edge included.
    constexpr int32_t kPoints = 512;
    double worst = 0;
    for (int32_t i = 0; i <= kPoints; ++i) {
        const double f = m_passEdge * i / kPoints;
        double a = 0;
        for (int32_t n = 0; n < kTaps / 2; ++n)
            a += 2 * h[n] * std::cos(2 * std::numbers::pi * f * (kTaps / 2 - 0.5 - n));
        if (!(a > 0)) return HUGE_VAL;
        worst = std::max(worst, std::fabs(20 * std::log10(a)));
    }
    return worst;
}

void CFilter::Run(const double* x, double* y, int32_t n) {
    if (x == nullptr || y == nullptr || n < 1) return;
    if (m_kind >= kLowPass && m_kind <= kHighShelf)
        RunBiquad(x, y, n);
    else if (m_kind == kFirLowPass)
        RunFir(x, y, n);
}

void CFilter::RunBiquad(const double* x, double* y, int32_t n) {
    double x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2;
    for (int32_t i = 0; i < n; ++i) {
        const double v = m_b0 * x[i] + m_b1 * x1 + m_b2 * x2 - m_a1 * y1 - m_a2 * y2;
        x2 = x1, x1 = x[i];
        y2 = y1, y1 = v;
        y[i] = v;
    }
    m_x1 = x1, m_x2 = x2, m_y1 = y1, m_y2 = y2;
}

void CFilter::RunFir(const double* x, double* y, int32_t n) {
    if (RunFirInterleaved<double>(x, y, nullptr, n)) return;
    const double* h = m_designer.Taps();
    // The first outputs reach back into the history: run them over a copy of
    // the history followed by the block's start.
    const int32_t head = std::min(n, kTaps);
    double joined[2 * kTaps];
    std::memcpy(joined, m_history.get(), kTaps * sizeof(double));
    std::memcpy(joined + kTaps, x, static_cast<size_t>(head) * sizeof(double));
    FirSpan(h, joined + kTaps, y, head);
    if (n > kTaps) FirSpan(h, x + kTaps, y + kTaps, n - kTaps);
}

template <typename Sample>
bool CFilter::RunFirInterleaved(const Sample* x, double* y, int16_t* samples, int32_t n) {
#if defined(__x86_64__) || defined(__i386__)
    if (!cpu::HasAvx()) return false;
    const int32_t quarter = n / 4 + (n % 4 != 0);
    const int32_t M = (quarter + kLaneGroup - 1) / kLaneGroup * kLaneGroup;
    const int64_t rows = int64_t{M} + kTaps - 1;
    // 32 spare bytes to align the first row.
    if (!m_lanes.Grow(rows * 32 + 32)) return false;
    const auto addr = reinterpret_cast<uintptr_t>(m_lanes.data());
    auto* lanes = reinterpret_cast<double*>(m_lanes.data() + ((32 - addr % 32) % 32));
    const double* hist = m_history.get();
    // Row r of lane l holds src(r - (kTaps - 1) + l * M): history, block
    // and zero padding are three plain runs in each lane.
    int64_t middle = 0, middleEnd = 0;
    if constexpr (std::is_same_v<Sample, int16_t>) {
        // Rows where all four lanes lie within the block are converted and
        // transposed four at a time; the rest below, one by one.
        middle = kTaps - 1;
        middleEnd = std::min<int64_t>(rows, int64_t{n} - 3 * int64_t{M} + (kTaps - 1));
        if (middleEnd < middle) middleEnd = middle;
        middleEnd = middle + (middleEnd - middle) / 4 * 4;
        SampleRowsAvx(x, lanes, M, middle, middleEnd);
    }
    for (int32_t l = 0; l < 4; ++l) {
        const int64_t first = int64_t{l} * M - (kTaps - 1);  // src index of row 0
        int64_t r = 0;
        for (; r < rows && first + r < 0; ++r) lanes[4 * r + l] = hist[kTaps + first + r];
        const int64_t blockEnd = std::min<int64_t>(rows, n - first);
        for (; r < blockEnd; ++r) {
            if (r == middle) r = std::max(r, middleEnd);
            if (r >= blockEnd) break;
            lanes[4 * r + l] = static_cast<double>(x[first + r]);
        }
        for (; r < rows; ++r) lanes[4 * r + l] = 0.0;
    }
    if (samples != nullptr)
        FirLanesAvx<true>(m_designer.Taps(), lanes, M, nullptr, samples, n);
    else
        FirLanesAvx<false>(m_designer.Taps(), lanes, M, y, nullptr, n);
    return true;
#else
    (void)x, (void)y, (void)samples, (void)n;
    return false;
#endif
}

bool CFilter::RunOnSamples(int16_t* samples, int32_t n) {
    if (m_kind != kFirLowPass || samples == nullptr || n < 1) return false;
    return RunFirInterleaved<int16_t>(samples, nullptr, samples, n);
}

void CFilter::SetHistory(const int16_t* samples, int32_t bytes) {
    if (m_kind != kFirLowPass || samples == nullptr) return;
    const int32_t m = bytes / 2;
    if (m < 1) return;
    double* hist = m_history.get();
    if (m >= kTaps) {
        for (int32_t i = 0; i < kTaps; ++i) hist[kTaps - 1 - i] = samples[m - 1 - i];
        return;
    }
    // A short block still moves the stream on: keep the newest kTaps samples
    // of the old history followed by this block.
    std::memmove(hist, hist + m, static_cast<size_t>(kTaps - m) * sizeof(double));
    for (int32_t i = 0; i < m; ++i) hist[kTaps - m + i] = samples[i];
}

}  // namespace qel
