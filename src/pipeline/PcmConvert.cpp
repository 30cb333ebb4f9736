#include "pipeline/PcmConvert.h"

#include "pipeline/Interpolate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace qel {

namespace {

// Slack above each temporary buffer's estimate.
constexpr int64_t kSlack = 4096;

// How far the post-filter's gain may stray over its pass band.
constexpr double kPassBandToleranceDb = 1.0;

// Sample access through memcpy: callers may hand in buffers at any alignment.
inline int32_t Load16(const uint8_t* p, int64_t i) {
    int16_t v;
    std::memcpy(&v, p + 2 * i, sizeof v);
    return v;
}

inline void Store16(uint8_t* p, int64_t i, int32_t v) {
    const int16_t s = static_cast<int16_t>(v);
    std::memcpy(p + 2 * i, &s, sizeof s);
}

// Resampled values are kept within +-32767, so -32768 never occurs.
inline int16_t ClipToSample(double v) { return static_cast<int16_t>(std::min(std::max(v, -32767.0), 32767.0)); }

inline uint8_t Narrow(int32_t s) { return static_cast<uint8_t>(s / 256 + 128); }

inline int32_t Widen(uint8_t b) { return (int32_t{b} - 128) * 256; }

}  // namespace

CPcmConvert::CPcmConvert() : m_source(Make(44100, 2, 16)), m_target(Make(44100, 2, 16)) { Prepare(); }

CPcmConvert::~CPcmConvert() = default;

WAVEFORMATEX CPcmConvert::Make(int32_t rate, int16_t channels, int16_t bits) {
    if (channels > 2) channels = 2;
    bits = std::clamp<int16_t>(bits, 8, 16);
    return MakePcmFormat(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), static_cast<uint16_t>(bits));
}

void CPcmConvert::SetSourceFormat(int32_t rate, int16_t channels, int16_t bits) {
    m_source = Make(rate, channels, bits);
}

int32_t CPcmConvert::SetTargetFormat(int32_t rate, int16_t channels, int16_t bits) {
    m_target = Make(rate, channels, bits);
    return static_cast<int32_t>(m_target.nAvgBytesPerSec);
}

void CPcmConvert::Prepare() {
    m_phase[0] = m_phase[1] = 0;
    m_last[0] = m_last[1] = 0;
    m_firstBlock = true;
    m_filtersUsable = true;
    const uint32_t S = m_source.nSamplesPerSec;
    const uint32_t T = m_target.nSamplesPerSec;
    if (!(T > S && S > 6000)) return;
    const double s = S, t = T;
    const double fc = std::min(s / 2, t / 2);
    const int16_t r = static_cast<int16_t>(static_cast<int32_t>(t / s + 0.5));
    const double g = std::max(r * 0.5, 1.0);
    try {
        for (CFilter& f : m_filter) f.Design(CFilter::kFirLowPass, -40.0, fc, t, 5 * g);
    } catch (const std::bad_alloc&) {
        // Conversion goes on unfiltered until the next Prepare.
        m_filtersUsable = false;
        return;
    }
    // 50 taps cannot keep a flat pass band for every pair of rates: close
    // rates and high ratios leave ripples of several dB, which changed the
    // level of the whole signal (a constant by -12.6 dB at 44100 -> 44600 Hz).
    // No filter is better than one that does.
    if (m_filter[0].Kind() == CFilter::kFirLowPass && m_filter[0].PassBandErrorDb() > kPassBandToleranceDb)
        m_filtersUsable = false;
}

bool CPcmConvert::IsPassThrough() const {
    return m_source.nChannels == m_target.nChannels && m_source.nSamplesPerSec == m_target.nSamplesPerSec &&
           m_source.wBitsPerSample == m_target.wBitsPerSample;
}

bool CPcmConvert::CanConvert() const {
    const auto usable = [](const WAVEFORMATEX& f) {
        return (f.nChannels == 1 || f.nChannels == 2) && (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
               f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= uint32_t{INT32_MAX};
    };
    return usable(m_source) && usable(m_target);
}

int32_t CPcmConvert::GetOutputSize(int32_t n) const {
    if (m_source.nAvgBytesPerSec == m_target.nAvgBytesPerSec) return n;
    const int32_t m = MulDiv(n, static_cast<int32_t>(m_target.nAvgBytesPerSec),
                             static_cast<int32_t>(m_source.nAvgBytesPerSec));
    if (m < 0 || m_target.nBlockAlign == 0) return -1;
    const int64_t r = int64_t{m_target.nBlockAlign} * (m / m_target.nBlockAlign) + 10;
    return r > INT32_MAX ? -1 : static_cast<int32_t>(r);
}

int64_t CPcmConvert::OutputCount(int ch, int32_t n) const {
    const double invS = 1.0 / m_source.nSamplesPerSec;
    const double T = m_target.nSamplesPerSec;
    const double p = m_phase[ch];
    const int32_t f = FirstSampleOffset();
    const double X = static_cast<double>(int64_t{f} + n - 1) * invS;
    const double v = T * (X - p);
    // Rounded down, so that every output counted lies within the block's
    // samples: truncating a v between -1 and 0 toward zero would count one
    // output due after the block's last sample, which can only be guessed.
    // The bounds only keep the cast defined.
    if (!(v < 4.0e18)) return std::numeric_limits<int64_t>::max();
    if (!(v > -4.0e18)) return std::numeric_limits<int64_t>::min() / 2;
    return static_cast<int64_t>(std::floor(v)) + 1;
}

void CPcmConvert::ResampleChannel(int ch, const uint8_t* pcm, int32_t channels, int32_t n, int16_t* dst,
                                  int32_t count) {
    const double S = m_source.nSamplesPerSec;
    const double invS = 1.0 / S;
    const double invT = 1.0 / m_target.nSamplesPerSec;
    const double p = m_phase[ch];
    const int64_t f = FirstSampleOffset();
    const int32_t L = m_last[ch];
    const auto x = [&](int64_t j) { return Load16(pcm, j * channels + ch); };

    InterpolationBlock b;
    b.pcm = pcm, b.stride = channels, b.ch = ch, b.n = n, b.f = f, b.last = L;
    b.S = S, b.invS = invS, b.T = m_target.nSamplesPerSec, b.invT = invT, b.p = p;
    // Raising the rate puts several outputs into most input intervals,
    // which the interval-by-interval path computes without a branch per
    // output; lowering it leaves most intervals empty.
    int32_t i = b.T > S ? InterpolateRuns(b, dst, count) : InterpolatePlain(b, dst, count);
    // An output still left stands at the last input sample's time, beyond
    // it only by rounding (integer ratios put outputs exactly on input
    // samples): it takes the last interval's value there, which is that
    // sample. Extrapolating from the outputs before it instead used to put
    // a click of up to seven times the signal's swing at such block ends.
    const int32_t y0 = n > 1 ? x(n - 2) : L;
    const double t0 = static_cast<double>(f + n - 2) * invS;
    const int32_t yn = x(n - 1);
    for (; i < count; ++i) {
        const double t = static_cast<double>(i) * invT + p;
        dst[i] = ClipToSample(y0 + (t - t0) * S * (yn - y0));
    }

    const double X = static_cast<double>(f + n - 1) * invS;
    m_phase[ch] = p + static_cast<double>(count) * invT - X;
    m_last[ch] = x(n - 1);
}

void CPcmConvert::PostFilter(int ch, int16_t* samples, int32_t count) {
    const auto S = static_cast<int32_t>(m_source.nSamplesPerSec);
    const auto T = static_cast<int32_t>(m_target.nSamplesPerSec);
    if (!(T > S && count > 0 && S > 6000 && m_filtersUsable && m_filter[ch].Kind() == CFilter::kFirLowPass)) return;
    if (!m_saved[ch].Grow(int64_t{count} * 2 + kSlack)) return;
    std::memcpy(m_saved[ch].data(), samples, static_cast<size_t>(count) * 2);
    m_savedCount = count;
    // Straight from and to the samples where the vector path runs.
    if (m_filter[ch].RunOnSamples(samples, count)) return;
    const int64_t doubles = int64_t{count} * 8 + kSlack;
    if (!m_filterIn.Grow(doubles) || !m_filterOut.Grow(doubles)) {
        m_savedCount = 0;
        return;
    }
    auto* x = reinterpret_cast<double*>(m_filterIn.data());
    auto* y = reinterpret_cast<double*>(m_filterOut.data());
    for (int32_t i = 0; i < count; ++i) x[i] = samples[i];
    m_filter[ch].Run(x, y, count);
    // The filter keeps its output within +-32767.
    for (int32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(y[i]);
}

int32_t CPcmConvert::Convert(const uint8_t* input, uint8_t* output, int32_t n, int32_t& outputBytes,
                             int32_t capacity) {
    outputBytes = 0;
    if (n < 1) return 0;
    if (input == nullptr || output == nullptr || capacity < 1) return n;
    if (IsPassThrough()) {
        const int32_t len = std::min(n, capacity);
        std::memcpy(output, input, static_cast<size_t>(len));
        outputBytes = len;
        return n;
    }
    // Other widths and channel counts, and rates that do not fit the
    // arithmetic, yield nothing.
    if (!CanConvert()) return n;
    const int32_t frames = n / m_source.nBlockAlign;
    // A block without a whole frame yields nothing and leaves the state.
    if (frames < 1) return n;

    const int32_t srcChannels = m_source.nChannels;
    const int32_t tgtChannels = m_target.nChannels;
    const int32_t tgtAlign = m_target.nBlockAlign;
    const bool narrow = m_target.wBitsPerSample == 8;
    const bool rateChange = m_source.nSamplesPerSec != m_target.nSamplesPerSec;
    const int32_t roomFrames = capacity / tgtAlign;

    if (srcChannels == tgtChannels && !rateChange) {
        // Width alone: one pass straight into the output.
        const int64_t count = int64_t{std::min(frames, roomFrames)} * tgtChannels;
        if (narrow) {
            for (int64_t i = 0; i < count; ++i) output[i] = Narrow(Load16(input, i));
        } else {
            for (int64_t i = 0; i < count; ++i) Store16(output, i, Widen(input[i]));
        }
        outputBytes = static_cast<int32_t>(count / tgtChannels) * tgtAlign;
        m_firstBlock = false;
        return n;
    }

    // Stage 1, widening: all channel and rate work is done on 16-bit samples.
    const uint8_t* pcm = input;
    if (m_source.wBitsPerSample == 8) {
        const int64_t count = int64_t{frames} * srcChannels;
        if (!m_wide.Grow(2 * count + kSlack)) return n;
        for (int64_t i = 0; i < count; ++i) Store16(m_wide.data(), i, Widen(input[i]));
        pcm = m_wide.data();
    }

    // Stage 2, channels.
    if (srcChannels != tgtChannels) {
        if (!m_mixed.Grow(2 * int64_t{frames} * tgtChannels + kSlack)) return n;
        uint8_t* m = m_mixed.data();
        if (srcChannels == 1) {
            for (int64_t i = 0; i < frames; ++i) {
                const int32_t v = Load16(pcm, i);
                Store16(m, 2 * i, v);
                Store16(m, 2 * i + 1, v);
            }
        } else {
            for (int64_t i = 0; i < frames; ++i) Store16(m, i, (Load16(pcm, 2 * i) + Load16(pcm, 2 * i + 1)) / 2);
        }
        pcm = m;
    }
    const int32_t channels = tgtChannels;

    // Stage 3, rate: each channel into its own buffer.
    const int16_t* planes[2] = {nullptr, nullptr};
    int64_t outFrames = frames;
    if (rateChange) {
        const int64_t k = int64_t{frames} * channels;
        const int32_t expected =
            k > INT32_MAX ? -1
                          : MulDiv(static_cast<int32_t>(m_target.nSamplesPerSec), static_cast<int32_t>(k),
                                   static_cast<int32_t>(m_source.nSamplesPerSec)) /
                                channels;
        int64_t counts[2] = {0, 0};
        bool zero[2] = {false, false};
        for (int ch = 0; ch < channels; ++ch) {
            counts[ch] = std::max<int64_t>(OutputCount(ch, frames), 0);
            zero[ch] = m_firstBlock && counts[ch] < expected;
            // One zero sample may go first; the interpolation writes whole
            // groups beyond the last output.
            const int64_t bytes = 2 * (counts[ch] + 1 + kInterpolationPad);
            if (bytes > kMaxHeapBlock - kSlack || !m_rated[ch].Grow(bytes + kSlack)) return n;
        }
        for (int ch = 0; ch < channels; ++ch) {
            int16_t* dst = m_rated[ch].samples();
            const auto count = static_cast<int32_t>(counts[ch]);
            int16_t* body = dst + (zero[ch] ? 1 : 0);
            ResampleChannel(ch, pcm, channels, frames, body, count);
            m_savedCount = 0;
            PostFilter(ch, body, count);
            if (zero[ch]) dst[0] = 0;
            planes[ch] = dst;
        }
        outFrames = counts[0] + (zero[0] ? 1 : 0);
        if (channels == 2) outFrames = std::min(outFrames, counts[1] + (zero[1] ? 1 : 0));
    }

    // Stage 4, narrowing, while writing the output.
    const int64_t written = std::min<int64_t>(outFrames, roomFrames);
    if (rateChange && narrow) {
        for (int64_t i = 0; i < written; ++i)
            for (int ch = 0; ch < channels; ++ch) output[i * channels + ch] = Narrow(planes[ch][i]);
    } else if (rateChange && channels == 1) {
        std::memcpy(output, planes[0], static_cast<size_t>(written) * 2);
    } else if (rateChange) {
        for (int64_t i = 0; i < written; ++i) {
            Store16(output, 2 * i, planes[0][i]);
            Store16(output, 2 * i + 1, planes[1][i]);
        }
    } else if (narrow) {
        for (int64_t i = 0; i < written * channels; ++i) output[i] = Narrow(Load16(pcm, i));
    } else {
        std::memcpy(output, pcm, static_cast<size_t>(written * channels * 2));
    }
    outputBytes = static_cast<int32_t>(written * tgtAlign);
    m_firstBlock = false;
    return n;
}

void CPcmConvert::UpdateFilterHistory(int32_t outputBytes) {
    if (m_source.nSamplesPerSec == m_target.nSamplesPerSec) return;
    const int32_t a = m_target.nBlockAlign;
    if (a < 1 || outputBytes < 1) return;
    // The saved blocks hold 16-bit samples whatever the target width: count
    // the frames written, two bytes each per channel.
    int64_t b = 2 * int64_t{outputBytes / a};
    if (b / 2 > m_savedCount) b = 2 * int64_t{m_savedCount};
    const auto bytes = static_cast<int32_t>(std::min<int64_t>(b, INT32_MAX));
    m_filter[0].SetHistory(m_saved[0].samples(), bytes);
    if (m_target.nChannels == 2) m_filter[1].SetHistory(m_saved[1].samples(), bytes);
    // Handed over once: a second call must not shift the history again.
    m_savedCount = 0;
}

}  // namespace qel
