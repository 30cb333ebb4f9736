#include "platform/acm/TrueSpeechEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/acm/samples.h"

namespace qel {

using namespace truespeech;

namespace {

constexpr int kSub = kSubframeSamples;
constexpr int kMinLag = kLagBase;
constexpr int kMaxLag = kHistory - 1;
constexpr int kLags = kMaxLag - kMinLag + 1;
// Scale sets tried on either side of the least-squares estimate.
constexpr int kScaleReach = 3;
static_assert(kLags == 128);

// y = h * x over `n` samples (zero state), one tap at a time so that the
// inner loop runs over contiguous samples.
void Convolve(const float* h, const float* x, float* y, int n = kSub) {
    std::fill_n(y, n, 0.0f);
    for (int k = 0; k < n && k < kSub; ++k) {
        const float hk = h[k];
        for (int i = k; i < n; ++i) y[i] += hk * x[i - k];
    }
}

// Four partial sums, which the compiler keeps in one vector register.
float Dot(const float* a, const float* b) {
    static_assert(kSub % 4 == 0);
    float s[4] = {};
    for (int i = 0; i < kSub; i += 4)
        for (int j = 0; j < 4; ++j) s[j] += a[i + j] * b[i + j];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// A lag code is 7 bits: step * 25 + filter, below kNoPitch.
bool CodeFits(int step, int filter) {
    return step >= 0 && step * kPitchFilters + filter < kNoPitch;
}

int LagOf(int coarse, int step) {
    return std::min(coarse + step + kLagBase, kMaxLag);
}

// The few best candidates offered, by their (negative) error.
struct Shortlist {
    static constexpr int kSize = 6;
    float err[kSize];
    int coarse[kSize], code[kSize];
    int count = 0;

    void Offer(float e, int c, int k) {
        if (e >= 0 || (count == kSize && e >= err[count - 1])) return;
        int i = count < kSize ? count++ : kSize - 1;
        for (; i > 0 && err[i - 1] > e; --i) {
            err[i] = err[i - 1];
            coarse[i] = coarse[i - 1];
            code[i] = code[i - 1];
        }
        err[i] = e;
        coarse[i] = c;
        code[i] = k;
    }
};

// Small symmetric positive system solved in place by Cholesky; false when
// it is singular.
bool SolveSpd(float a[kPulses][kPulses], float* b, int n) {
    for (int j = 0; j < n; ++j) {
        float d = a[j][j];
        for (int k = 0; k < j; ++k) d -= a[j][k] * a[j][k];
        if (d <= 1e-9f) return false;
        a[j][j] = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            float s = a[i][j];
            for (int k = 0; k < j; ++k) s -= a[i][k] * a[j][k];
            a[i][j] = s / a[j][j];
        }
    }
    for (int i = 0; i < n; ++i) {
        float s = b[i];
        for (int k = 0; k < i; ++k) s -= a[i][k] * b[k];
        b[i] = s / a[i][i];
    }
    for (int i = n - 1; i >= 0; --i) {
        float s = b[i];
        for (int k = i + 1; k < n; ++k) s -= a[k][i] * b[k];
        b[i] = s / a[i][i];
    }
    return true;
}

}  // namespace

CTrueSpeechEncoder::CTrueSpeechEncoder() : CAcmCodec(2 * kFrameSamples, kFrameBytes) {
    // Asymmetric window peaking near the frame's end: the filter serves the
    // last two subframes alone and, blended, the next frame's first two.
    constexpr int kRise = kPast + 230;
    for (int n = 0; n < kWindow; ++n) {
        m_window[n] = n < kRise ? static_cast<float>(0.54 - 0.46 * std::cos(std::numbers::pi * n / (kRise - 1)))
                                : static_cast<float>(std::cos(0.5 * std::numbers::pi * (n - kRise + 1) / (kWindow - kRise + 1)));
    }
    // A wide Gaussian lag window (160 Hz) and a white-noise floor of -25 dB:
    // the decoder's post-filter sharpens the envelope, so a smoother
    // synthesis filter meets the input better.
    m_lagWindow[0] = 1.003f;
    for (int k = 1; k <= kOrder; ++k) {
        const double f = 2 * std::numbers::pi * 160.0 * k / 8000.0;
        m_lagWindow[k] = static_cast<float>(std::exp(-0.5 * f * f));
    }
}

void CTrueSpeechEncoder::Analyse(const float* pcm, CTrueSpeech::Frame& frame) const {
    double w[kWindow];
    for (int n = 0; n < kWindow; ++n) w[n] = pcm[n] * m_window[n];
    double r[kOrder + 1];
    for (int k = 0; k <= kOrder; ++k) {
        double s = 0;
        for (int n = k; n < kWindow; ++n) s += w[n] * w[n - k];
        r[k] = s * m_lagWindow[k];
    }
    double refl[kOrder] = {};
    if (r[0] > 1.0) {
        // Levinson-Durbin in the predictor's sign: x[n] ~ sum a[j] x[n-1-j].
        double a[kOrder] = {}, e = r[0];
        for (int i = 0; i < kOrder; ++i) {
            double acc = r[i + 1];
            for (int j = 0; j < i; ++j) acc -= a[j] * r[i - j];
            double k = acc / e;
            k = std::clamp(k, -0.999, 0.999);
            double before[kOrder];
            std::memcpy(before, a, sizeof a);
            for (int j = 0; j < i; ++j) a[j] = before[j] - k * before[i - 1 - j];
            a[i] = k;
            e *= 1 - k * k;
            refl[i] = k;
        }
    }
    // The codebooks hold the coefficients with the opposite sign. The nearest
    // entry is taken on the arcsine scale, which spreads the values near +-1
    // where the filter is most sensitive.
    for (int i = 0; i < kOrder; ++i) {
        const double target = std::asin(-refl[i]);
        const int entries = 1 << kCodebookBits[i];
        int best = 0;
        double bestDist = 1e9;
        for (int c = 0; c < entries; ++c) {
            const double d = std::fabs(std::asin(kReflection[i][c] / 32768.0) - target);
            if (d < bestDist) {
                bestDist = d;
                best = c;
            }
        }
        frame.codebook[i] = static_cast<uint8_t>(best);
    }
}

void CTrueSpeechEncoder::ImpulseResponse(const CTrueSpeech& state, int subframe, int16_t tilt, float h[kSub]) {
    const int16_t* a = state.SubframeFilter(subframe);
    float syn[kOrder], zer[kOrder], pol[kOrder];
    for (int k = 0; k < kOrder; ++k) {
        syn[k] = a[k] / 4096.0f;
        zer[k] = static_cast<float>((kPostZeros[k] * a[k]) >> 15) / 4096.0f;
        pol[k] = static_cast<float>((kPostPoles[k] * a[k]) >> 15) / 4096.0f;
    }
    const float tiltGain = static_cast<float>(tilt - (tilt >> 2)) / 65536.0f;
    float s1[kSub], s3[kSub];
    for (int n = 0; n < kSub; ++n) {
        float v = n == 0 ? 1.0f : 0.0f;
        for (int k = 0; k < kOrder && k < n; ++k) v += syn[k] * s1[n - 1 - k];
        s1[n] = v;
        float z = v;
        for (int k = 0; k < kOrder && k < n; ++k) z -= zer[k] * s1[n - 1 - k];
        for (int k = 0; k < kOrder && k < n; ++k) z += pol[k] * s3[n - 1 - k];
        s3[n] = z;
        h[n] = 0.875f * (z + (n > 0 ? tiltGain * s3[n - 1] : 0.0f));
    }
}

void CTrueSpeechEncoder::PitchErrors(const CTrueSpeech& state, const float target[kSub], const float h[kSub],
                                     float err[128][25]) {
    const int16_t* history = state.History();
    // The prediction reads the history at lag+1 and lag. Where that runs
    // past the history (short lags) the decoder reads its own output, which
    // the search takes as the history repeated with the older tap's period.
    // From lag 59 on the older tap's vector lies in the history and the
    // filtered vectors follow each other by one shift; the newer tap's
    // vector of a lag is the older tap's of the lag before.
    constexpr int kLongLag = kSub - 1;
    float co[kSub], cn[kSub];
    float to = 0, oo = 0;
    for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
        float tn, nn;
        if (lag <= kLongLag) {
            // Repeated with the period lag+1, the newer tap's vector is the
            // older one's advanced by a sample, so one convolution one
            // sample longer serves both.
            float older[kSub + 1], full[kSub + 1];
            const int period = lag + 1;
            for (int i = 0; i <= kSub; ++i) {
                int j = kHistory - 1 - lag + i;
                while (j >= kHistory) j -= period;
                older[i] = history[j];
            }
            Convolve(h, older, full, kSub + 1);
            std::copy_n(full, kSub, co);
            for (int n = 0; n < kSub; ++n) cn[n] = full[n + 1] - (n + 1 < kSub ? h[n + 1] * older[0] : 0.0f);
            tn = Dot(target, cn);
            nn = Dot(cn, cn);
        } else {
            std::copy_n(co, kSub, cn);
            tn = to;
            nn = oo;
            const float x0 = history[kHistory - 1 - lag];
            for (int n = kSub - 1; n > 0; --n) co[n] = co[n - 1] + x0 * h[n];
            co[0] = x0 * h[0];
        }
        to = Dot(target, co);
        oo = Dot(co, co);
        const float on = Dot(co, cn);
        float* row = err[lag - kMinLag];
        for (int f = 0; f < kPitchFilters; ++f) {
            const float g0 = kPitchTaps[f][0] / 16384.0f, g1 = kPitchTaps[f][1] / 16384.0f;
            row[f] = -2 * (g0 * to + g1 * tn) + g0 * g0 * oo + 2 * g0 * g1 * on + g1 * g1 * nn;
        }
    }
}

void CTrueSpeechEncoder::SearchPulses(const float target[kSub], const float h[kSub], Pulses& chosen) {
    // Backward-filtered target and the correlations of the shifted impulse
    // responses: the error of pulses v at slots p is
    // -2 sum v d[p] + sum sum v v phi[p][q] (plus the target's energy).
    float d[kSub];
    for (int n = 0; n < kSub; ++n) {
        float s = 0;
        for (int k = n; k < kSub; ++k) s += target[k] * h[k - n];
        d[n] = s;
    }
    float phi[kSub][kSub];
    for (int delta = 0; delta < kSub; ++delta) {
        float s = 0;
        for (int j = kSub - 1; j >= delta; --j) {
            s += h[kSub - 1 - j + delta] * h[kSub - 1 - j];
            phi[j - delta][j] = phi[j][j - delta] = s;
        }
    }

    // Slots by least squares: greedy, re-solving the amplitudes of the
    // chosen pulses after each one.
    int lsSlot[kPulses];
    float lsAmp[kPulses];
    {
        bool used[kSub] = {};
        int inHalf[2] = {};
        for (int count = 0; count < kPulses; ++count) {
            int best = -1;
            float bestGain = -1;
            for (int p = 0; p < kSub; ++p) {
                if (used[p] || inHalf[p / 30] == (p < 30 ? kPulsesFirstHalf : kPulsesSecondHalf)) continue;
                float r = d[p];
                for (int m = 0; m < count; ++m) r -= lsAmp[m] * phi[p][lsSlot[m]];
                const float g = r * r / std::max(phi[p][p], 1e-9f);
                if (g > bestGain) {
                    bestGain = g;
                    best = p;
                }
            }
            lsSlot[count] = best;
            used[best] = true;
            ++inHalf[best / 30];
            float a[kPulses][kPulses], b[kPulses];
            for (int i = 0; i <= count; ++i) {
                b[i] = d[lsSlot[i]];
                for (int j = 0; j <= count; ++j) a[i][j] = phi[lsSlot[i]][lsSlot[j]];
            }
            if (SolveSpd(a, b, count + 1)) {
                std::copy_n(b, count + 1, lsAmp);
            } else {
                lsAmp[count] = 0;
            }
        }
    }

    struct Set {
        int slot[kPulses];
        int code[kPulses];
        bool used[kSub];
        float excite[kSub];  // sum of v phi[p][slot] over the pulses
        float energy;
    };
    // phi is symmetric: its rows are read, which lie contiguous.
    auto place = [&](Set& set, int i, int p, int k, const int16_t* values) {
        for (int q = 0; q < kSub; ++q) set.excite[q] += values[k] * phi[p][q];
        set.slot[i] = p;
        set.code[i] = k;
        set.used[p] = true;
    };
    auto lift = [&](Set& set, int i, const int16_t* values) {
        const int p = set.slot[i];
        for (int q = 0; q < kSub; ++q) set.excite[q] -= values[set.code[i]] * phi[p][q];
        set.used[p] = false;
    };
    // Best slot in the pulse's half and code for pulse i, the others fixed.
    // With values +-g and +-3g the sign follows the correlation b, and 3g
    // wins where |b| > 2 g phi.
    auto bestMove = [&](const Set& set, int from, const int16_t* values, int& slot, int& code) {
        const float g = values[0];
        float be = INFINITY;
        for (int p = from; p < from + 30; ++p) {
            if (set.used[p]) continue;
            const float b = d[p] - set.excite[p];
            const float ab = std::fabs(b);
            const bool triple = ab > 2 * g * phi[p][p];
            const float m = triple ? 3 * g : g;
            const float e = m * (m * phi[p][p] - 2 * ab);
            if (e < be) {
                be = e;
                slot = p;
                code = (triple ? 1 : 0) + (b < 0 ? 2 : 0);
            }
        }
    };
    auto refine = [&](Set& set, const int16_t* values) {
        for (int pass = 0; pass < 2; ++pass)
            for (int i = 0; i < kPulses; ++i) {
                const int from = set.slot[i] < 30 ? 0 : 30;
                lift(set, i, values);
                int slot = set.slot[i], code = set.code[i];
                bestMove(set, from, values, slot, code);
                place(set, i, slot, code, values);
            }
        set.energy = 0;
        for (int i = 0; i < kPulses; ++i)
            set.energy += values[set.code[i]] * (set.excite[set.slot[i]] - 2 * d[set.slot[i]]);
    };

    // The scale sets around the one whose values (1 and 3 times its step)
    // centre on the least-squares amplitudes; for each, two starts refined
    // alike: the least-squares slots with their amplitudes rounded to the
    // set, and a greedy search in the set's values.
    float mean = 0;
    for (float a : lsAmp) mean += std::fabs(a) / kPulses;
    int centre = 0;
    for (int s = 1; s < 16; ++s)
        if (std::fabs(std::log(2.0f * kPulseScales[s][0] / std::max(mean, 1.0f))) <
            std::fabs(std::log(2.0f * kPulseScales[centre][0] / std::max(mean, 1.0f))))
            centre = s;
    Set best{};
    best.energy = INFINITY;
    int bestScale = 0;
    for (int s = std::max(centre - kScaleReach, 0); s <= std::min(centre + kScaleReach, 15); ++s) {
        const int16_t* values = kPulseScales[s];
        Set fromLs{};
        for (int i = 0; i < kPulses; ++i) {
            int c = 0;
            for (int k = 1; k < 4; ++k)
                if (std::fabs(values[k] - lsAmp[i]) < std::fabs(values[c] - lsAmp[i])) c = k;
            place(fromLs, i, lsSlot[i], c, values);
        }
        refine(fromLs, values);

        Set greedy{};
        int inHalf[2] = {};
        for (int i = 0; i < kPulses; ++i) {
            int slot = -1, code = 0;
            float be = INFINITY;
            for (int half = 0; half < 2; ++half) {
                if (inHalf[half] == (half == 0 ? kPulsesFirstHalf : kPulsesSecondHalf)) continue;
                int sl = -1, co = 0;
                bestMove(greedy, 30 * half, values, sl, co);
                const float e = values[co] * values[co] * phi[sl][sl] - 2 * values[co] * (d[sl] - greedy.excite[sl]);
                if (e < be) {
                    be = e;
                    slot = sl;
                    code = co;
                }
            }
            ++inHalf[slot < 30 ? 0 : 1];
            place(greedy, i, slot, code, values);
        }
        refine(greedy, values);

        for (const Set* set : {&fromLs, &greedy})
            if (set->energy < best.energy) {
                best = *set;
                bestScale = s;
            }
    }

    // Slots in order within each half; the codes follow their pulses.
    int order[kPulses];
    for (int i = 0; i < kPulses; ++i) order[i] = i;
    std::sort(order, order + kPulses, [&](int a, int b) { return best.slot[a] < best.slot[b]; });
    int first[kPulsesFirstHalf], second[kPulsesSecondHalf];
    uint16_t amplitudes = 0;
    for (int m = 0; m < kPulses; ++m) {
        const int i = order[m];
        if (m < kPulsesFirstHalf)
            first[m] = best.slot[i];
        else
            second[m - kPulsesFirstHalf] = best.slot[i] - 30;
        amplitudes = static_cast<uint16_t>(amplitudes | (best.code[i] << (2 * (kPulses - 1 - m))));
    }
    chosen.scale = static_cast<uint8_t>(bestScale);
    chosen.amplitudes = amplitudes;
    chosen.positions = RankSlots(first, kPulsesFirstHalf) << 15 | RankSlots(second, kPulsesSecondHalf);
}

uint32_t CTrueSpeechEncoder::RankSlots(const int* slots, int count) {
    uint32_t rank = 0;
    int next = 0;
    for (int m = 0; m < count; ++m) {
        for (int s = next; s < slots[m]; ++s) rank += static_cast<uint32_t>(PositionWeight(4 - count + m, s));
        next = slots[m] + 1;
    }
    return rank;
}

void CTrueSpeechEncoder::Commit(CTrueSpeech& state, int subframe, const CTrueSpeech::Frame& frame,
                                int16_t out[kSub]) {
    int16_t pitch[kSub], pulses[kSub], excitation[kSub];
    state.Pitch(frame.coarseLag[subframe / 2], frame.lagCode[subframe], pitch);
    CTrueSpeech::Pulses(frame.pulseScale[subframe], frame.pulsePositions[subframe],
                        frame.pulseAmplitudes[subframe], pulses);
    state.PushExcitation(pulses, pitch, excitation);
    state.Synthesize(subframe, excitation, out);
}

double CTrueSpeechEncoder::CodeSubframe(const float* x, int sf, PairLag& pl, CTrueSpeech::Frame& frame,
                                        CTrueSpeech& state) {
    const int pair = sf / 2, half = sf % 2;
    const int16_t tilt = kReflection0[frame.codebook[0]];
    float target[kSub], h[kSub];
    {
        CTrueSpeech ringing = state;
        int16_t zero[kSub] = {}, y0[kSub];
        ringing.Synthesize(sf, zero, y0);
        for (int i = 0; i < kSub; ++i) target[i] = x[kPast + sf * kSub + i] - y0[i];
    }
    ImpulseResponse(state, sf, tilt, h);
    float err[128][25];
    PitchErrors(state, target, h, err);

    // The best few (coarse value, lag code) by the search's error, then
    // heard exactly: short lags read the predictor's own output, which the
    // search only approximates. The first subframe of a pair may take any
    // lag; the second only those that a coarse value compatible with the
    // first one's lag reaches.
    Shortlist list;
    if (half == 0) {
        for (int l = 0; l < kLags; ++l)
            for (int f = 0; f < kPitchFilters; ++f) list.Offer(err[l][f], l, f);
    } else {
        for (int c = 0; c < 256; ++c) {
            if (pl.firstLag >= 0) {
                bool reaches = false;
                for (int step = 0; step < 6 && !reaches; ++step)
                    reaches = CodeFits(step, pl.firstFilter) && LagOf(c, step) == pl.firstLag;
                if (!reaches) continue;
            }
            for (int step = 0; step < 6; ++step)
                for (int f = 0; f < kPitchFilters; ++f)
                    if (CodeFits(step, f)) list.Offer(err[LagOf(c, step) - kMinLag][f], c, step * kPitchFilters + f);
        }
    }
    // "No pitch" (error 0) unless a candidate does better.
    struct {
        float e;
        int coarse, code;
    } pick = {0, half == 0 ? 0 : pl.coarse, kNoPitch};
    for (int i = 0; i < list.count; ++i) {
        int16_t pitch[kSub];
        state.Pitch(static_cast<uint8_t>(list.coarse[i]), static_cast<uint8_t>(list.code[i]), pitch);
        float fp[kSub], hp[kSub];
        for (int n = 0; n < kSub; ++n) fp[n] = pitch[n];
        Convolve(h, fp, hp);
        const float e = Dot(hp, hp) - 2 * Dot(target, hp);
        if (e < pick.e) pick = {e, list.coarse[i], list.code[i]};
    }
    if (half == 0) {
        // Provisional: the predictor depends on the lag and the filter only,
        // so any coarse value reaching the lag will do until the second
        // subframe fixes it.
        pl.firstLag = pick.code == kNoPitch ? -1 : pick.coarse + kLagBase;
        pl.firstFilter = pick.code == kNoPitch ? 0 : pick.code;
        pl.coarse = pl.firstLag >= 0 ? pick.coarse : 0;
        frame.coarseLag[pair] = static_cast<uint8_t>(pl.coarse);
        frame.lagCode[sf] = static_cast<uint8_t>(pick.code);
    } else {
        pl.coarse = pick.coarse;
        frame.coarseLag[pair] = static_cast<uint8_t>(pl.coarse);
        frame.lagCode[sf] = static_cast<uint8_t>(pick.code);
        if (pl.firstLag >= 0) {
            for (int step = 0; step < 6; ++step)
                if (CodeFits(step, pl.firstFilter) && LagOf(pl.coarse, step) == pl.firstLag) {
                    frame.lagCode[sf - 1] = static_cast<uint8_t>(step * kPitchFilters + pl.firstFilter);
                    break;
                }
        }
    }

    int16_t pitch[kSub];
    state.Pitch(frame.coarseLag[pair], frame.lagCode[sf], pitch);
    float fp[kSub], hp[kSub];
    for (int i = 0; i < kSub; ++i) fp[i] = pitch[i];
    Convolve(h, fp, hp);
    for (int i = 0; i < kSub; ++i) target[i] -= hp[i];

    Pulses chosen;
    SearchPulses(target, h, chosen);
    frame.pulseScale[sf] = chosen.scale;
    frame.pulsePositions[sf] = chosen.positions;
    frame.pulseAmplitudes[sf] = chosen.amplitudes;
    int16_t out[kSub];
    Commit(state, sf, frame, out);
    double error = 0;
    for (int i = 0; i < kSub; ++i) {
        const double d = x[kPast + sf * kSub + i] - out[i];
        error += d * d;
    }
    return error;
}

double CTrueSpeechEncoder::CodeSubframes(const float* x, CTrueSpeech::Frame& frame, CTrueSpeech& state) {
    double error = 0;
    for (int pair = 0; pair < 2; ++pair) {
        PairLag pl;
        error += CodeSubframe(x, 2 * pair, pl, frame, state);
        error += CodeSubframe(x, 2 * pair + 1, pl, frame, state);
    }
    return error;
}

CTrueSpeech::Frame CTrueSpeechEncoder::EncodeFrame(const int16_t pcm[kSamples]) {
    float x[kWindow];
    std::copy_n(m_past, kPast, x);
    for (int i = 0; i < kSamples; ++i) x[kPast + i] = pcm[i];

    CTrueSpeech::Frame frame{};
    Analyse(x, frame);
    // Whether the first two subframes blend in the previous filter: both
    // are coded, and the one the decoder reproduces better is kept.
    CTrueSpeech::Frame best{};
    CTrueSpeech bestState;
    double bestError = INFINITY;
    for (uint8_t flag = 0; flag < 2; ++flag) {
        CTrueSpeech trial = m_state;
        frame.interpolate = flag;
        trial.BeginFrame(frame);
        const double e = CodeSubframes(x, frame, trial);
        if (e < bestError) {
            bestError = e;
            best = frame;
            bestState = trial;
        }
    }
    m_state = bestState;
    m_state.EndFrame();
    std::copy_n(x + kSamples, kPast, m_past);
    return best;
}



void CTrueSpeechEncoder::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    int16_t pcm[kSamples];
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* in = source + size_t{b} * 2 * kSamples;
        for (int i = 0; i < kSamples; ++i) pcm[i] = acm::Load16(in, static_cast<size_t>(i));
        EncodeFrame(pcm).Pack(destination + size_t{b} * kFrameBytes);
    }
}

uint32_t CTrueSpeechEncoder::ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                                         uint32_t& used) {
    return PadAndConvert(source, bytes, destination, used);
}

}  // namespace qel
