#include "platform/acm/MsAdpcmCodec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/acm/samples.h"

namespace qel {

namespace {

constexpr int kAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
// Keeps the step's product with the largest factor inside 32 bits, whatever
// step a damaged header starts from.
constexpr int kMaxStep = std::numeric_limits<int32_t>::max() / 768;

struct Channel {
    int c1, c2;
    int step;
    int s1, s2;  // newest and previous sample

    int Predict() const { return (s1 * c1 + s2 * c2) >> 8; }

    void Update(int code, int sample) {
        s2 = s1;
        s1 = sample;
        step = std::clamp((kAdaptation[code & 15] * step) >> 8, 16, kMaxStep);
    }

    int Decode(int code) {  // code: signed, -8..7
        const int sample = std::clamp(Predict() + code * step, -32768, 32767);
        Update(code, sample);
        return sample;
    }

    int Encode(int x, int64_t& error) {
        const int prediction = Predict();
        const int diff = x - prediction;
        const int bias = diff < 0 ? -(step / 2) : step / 2;
        const int code = std::clamp((diff + bias) / step, -8, 7);
        const int sample = std::clamp(prediction + code * step, -32768, 32767);
        const int64_t e = x - sample;
        error += e * e;
        Update(code, sample);
        return code;
    }
};

int SignedNibble(unsigned n) { return n & 8 ? static_cast<int>(n) - 16 : static_cast<int>(n); }

}  // namespace

uint32_t CMsAdpcmCodec::SamplesPerBlockFor(uint32_t channels, uint32_t blockAlign) {
    if (channels == 0 || blockAlign < 7 * channels || ((blockAlign - 7 * channels) * 2) % channels != 0) return 0;
    return 2 + (blockAlign - 7 * channels) * 2 / channels;
}

CMsAdpcmCodec::CMsAdpcmCodec(bool encode, uint16_t channels, uint16_t blockAlign, uint16_t samplesPerBlock,
                             const Coefficients* table, uint32_t count)
    : CAcmCodec(encode ? 2u * channels * samplesPerBlock : blockAlign,
                encode ? blockAlign : 2u * channels * samplesPerBlock),
      m_encode(encode),
      m_channels(channels),
      m_blockAlign(blockAlign),
      m_samplesPerBlock(samplesPerBlock),
      m_count(std::min(count, kMaxCoefficients)) {
    std::copy(table, table + m_count, m_table.begin());
}

uint32_t CMsAdpcmCodec::DecodeBlock(const uint8_t* in, uint32_t bytes, uint8_t* out) const {
    const uint32_t c = m_channels;
    const uint32_t frames = 2 + (bytes - 7 * c) * 2 / c;
    Channel state[2] = {};
    for (uint32_t ch = 0; ch < c; ++ch) {
        const uint32_t predictor = in[ch];
        // A predictor past the table marks a damaged block: silence keeps the
        // stream's timing without guessing.
        if (predictor >= m_count) {
            std::memset(out, 0, size_t{frames} * c * 2);
            return frames;
        }
        Channel& s = state[ch];
        s.c1 = m_table[predictor].c1;
        s.c2 = m_table[predictor].c2;
        s.step = std::clamp<int>(acm::Load16(in + c, ch), 16, kMaxStep);
        s.s1 = acm::Load16(in + 3 * c, ch);
        s.s2 = acm::Load16(in + 5 * c, ch);
        acm::Store16(out, ch, s.s2);
        acm::Store16(out, c + ch, s.s1);
    }
    const uint8_t* p = in + 7 * c;
    const size_t codes = size_t{frames - 2} * c;
    for (size_t i = 0; i < codes; i += 2, ++p) {
        acm::Store16(out, 2 * c + i, state[i % c].Decode(SignedNibble(*p >> 4u)));
        acm::Store16(out, 2 * c + i + 1, state[(i + 1) % c].Decode(SignedNibble(*p & 15u)));
    }
    return frames;
}

uint32_t CMsAdpcmCodec::ChoosePredictor(const uint8_t* in, uint32_t ch) const {
    const uint32_t c = m_channels;
    uint32_t best = 0;
    int64_t bestEnergy = std::numeric_limits<int64_t>::max();
    for (uint32_t k = 0; k < m_count; ++k) {
        const int c1 = m_table[k].c1, c2 = m_table[k].c2;
        int64_t energy = 0;
        int s2 = acm::Load16(in, ch), s1 = acm::Load16(in, c + ch);
        for (uint32_t n = 2; n < m_samplesPerBlock; ++n) {
            const int x = acm::Load16(in, size_t{n} * c + ch);
            const int64_t r = x - ((s1 * c1 + s2 * c2) >> 8);
            energy += r * r;
            s2 = s1;
            s1 = x;
        }
        if (energy < bestEnergy) {
            bestEnergy = energy;
            best = k;
        }
    }
    return best;
}

int CMsAdpcmCodec::ChooseStep(const uint8_t* in, uint32_t ch, const Coefficients& k) const {
    const uint32_t c = m_channels;
    const uint32_t trial = std::min<uint32_t>(m_samplesPerBlock, 34);
    // Start from the size of the first residuals, then try its neighbours
    // on the opening samples.
    int64_t sum = 0;
    {
        int s2 = acm::Load16(in, ch), s1 = acm::Load16(in, c + ch);
        for (uint32_t n = 2; n < std::min<uint32_t>(m_samplesPerBlock, 6); ++n) {
            const int x = acm::Load16(in, size_t{n} * c + ch);
            sum += std::abs(x - ((s1 * k.c1 + s2 * k.c2) >> 8));
            s2 = s1;
            s1 = x;
        }
    }
    const int base = static_cast<int>(std::clamp<int64_t>(sum / 8, 16, 32767));
    int best = base;
    int64_t bestError = std::numeric_limits<int64_t>::max();
    for (int candidate : {base / 2, base, 2 * base}) {
        candidate = std::clamp(candidate, 16, 32767);
        Channel s{k.c1, k.c2, candidate, acm::Load16(in, c + ch), acm::Load16(in, ch)};
        int64_t error = 0;
        for (uint32_t n = 2; n < trial; ++n) s.Encode(acm::Load16(in, size_t{n} * c + ch), error);
        if (error < bestError) {
            bestError = error;
            best = candidate;
        }
    }
    return best;
}

void CMsAdpcmCodec::EncodeBlock(const uint8_t* in, uint8_t* out) const {
    const uint32_t c = m_channels;
    Channel state[2] = {};
    for (uint32_t ch = 0; ch < c; ++ch) {
        const uint32_t predictor = ChoosePredictor(in, ch);
        const Coefficients& k = m_table[predictor];
        const int step = ChooseStep(in, ch, k);
        state[ch] = Channel{k.c1, k.c2, step, acm::Load16(in, c + ch), acm::Load16(in, ch)};
        out[ch] = static_cast<uint8_t>(predictor);
        acm::Store16(out + c, ch, step);
        acm::Store16(out + 3 * c, ch, state[ch].s1);
        acm::Store16(out + 5 * c, ch, state[ch].s2);
    }
    uint8_t* p = out + 7 * c;
    const size_t codes = size_t{m_samplesPerBlock - 2u} * c;
    int64_t error = 0;
    for (size_t i = 0; i < codes; i += 2, ++p) {
        const int hi = state[i % c].Encode(acm::Load16(in, 2 * c + i), error);
        const int lo = state[(i + 1) % c].Encode(acm::Load16(in, 2 * c + i + 1), error);
        *p = static_cast<uint8_t>(((hi & 15) << 4) | (lo & 15));
    }
}

void CMsAdpcmCodec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t* in = source + size_t{b} * SourceBlock();
        uint8_t* out = destination + size_t{b} * DestinationBlock();
        if (m_encode)
            EncodeBlock(in, out);
        else
            DecodeBlock(in, m_blockAlign, out);
    }
}

uint32_t CMsAdpcmCodec::ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination, uint32_t& used) {
    if (m_encode) return PadAndConvert(source, bytes, destination, used);
    used = 0;
    if (bytes < 7u * m_channels || bytes >= m_blockAlign) return 0;
    // A short last block holds its header and fewer codes; a stereo block
    // needs whole bytes only.
    used = bytes;
    return 2u * m_channels * DecodeBlock(source, bytes, destination);
}

}  // namespace qel
