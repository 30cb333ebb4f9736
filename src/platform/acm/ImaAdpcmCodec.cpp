#include "platform/acm/ImaAdpcmCodec.h"

#include <algorithm>
#include <cstring>

#include "platform/acm/samples.h"

namespace qel {

namespace {

constexpr int16_t kStep[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexShift[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// The difference each step index and magnitude code stand for: the step's
// shifted parts that the code's bits select.
struct DiffTable {
    int16_t diff[89 * 8];
    constexpr DiffTable() : diff() {
        for (int index = 0; index < 89; ++index) {
            const int step = kStep[index];
            for (int n = 0; n < 8; ++n)
                diff[index * 8 + n] = static_cast<int16_t>((step >> 3) + (n & 4 ? step : 0) + (n & 2 ? step >> 1 : 0) +
                                                           (n & 1 ? step >> 2 : 0));
        }
    }
};
constexpr DiffTable kDiff;

struct Channel {
    int predictor;
    int index;

    // Both directions add the step's shifted parts that the code's bits
    // select. The decoder takes them from a table; the index moves by
    // arithmetic, so that the next code's entry need not wait for this one's.
    int Decode(unsigned nibble) {
        const int n = static_cast<int>(nibble);
        const int diff = kDiff.diff[index * 8 + (n & 7)];
        predictor = std::clamp(n & 8 ? predictor - diff : predictor + diff, -32768, 32767);
        index = std::clamp(index + kIndexShift[nibble], 0, 88);
        return predictor;
    }

    unsigned Encode(int sample) {
        int diff = sample - predictor;
        const int sign = diff >> 31;  // -1 for a negative difference
        const int negative = sign & 1;
        diff = (diff ^ sign) - sign;
        int step = kStep[index];
        int reconstructed = step >> 3;
        const int b2 = diff >= step ? 1 : 0;
        diff -= step & -b2;
        reconstructed += step & -b2;
        step >>= 1;
        const int b1 = diff >= step ? 1 : 0;
        diff -= step & -b1;
        reconstructed += step & -b1;
        step >>= 1;
        const int b0 = diff >= step ? 1 : 0;
        reconstructed += step & -b0;
        predictor = std::clamp(predictor + ((reconstructed ^ sign) - sign), -32768, 32767);
        const unsigned nibble = static_cast<unsigned>(negative << 3 | b2 << 2 | b1 << 1 | b0);
        index = std::clamp(index + kIndexShift[nibble], 0, 88);
        return nibble;
    }
};

int16_t Read16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}
void Write16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

uint32_t CImaAdpcmCodec::SamplesPerBlockFor(uint32_t channels, uint32_t blockAlign) {
    if (channels == 0 || blockAlign < 4 * channels || (blockAlign - 4 * channels) % (4 * channels) != 0)
        return 0;
    return 1 + (blockAlign - 4 * channels) * 2 / channels;
}

CImaAdpcmCodec::CImaAdpcmCodec(bool encode, uint16_t channels, uint16_t blockAlign, uint16_t samplesPerBlock)
    : CAcmCodec(encode ? 2u * channels * samplesPerBlock : blockAlign,
                encode ? blockAlign : 2u * channels * samplesPerBlock),
      m_encode(encode),
      m_channels(channels),
      m_blockAlign(blockAlign),
      m_samplesPerBlock(samplesPerBlock) {}

uint32_t CImaAdpcmCodec::DecodeBlock(const uint8_t* in, uint32_t groups, uint8_t* out) const {
    const uint32_t c = m_channels;
    const uint32_t frames = 1 + 8 * groups;
    Channel state[2] = {};
    for (uint32_t ch = 0; ch < c; ++ch) {
        state[ch].predictor = Read16(in + 4 * ch);
        state[ch].index = in[4 * ch + 2];
        // A step index past the table marks a damaged block: silence keeps
        // the stream's timing without guessing.
        if (state[ch].index > 88) {
            std::memset(out, 0, size_t{frames} * c * 2);
            return frames;
        }
        acm::Store16(out, ch, state[ch].predictor);
    }
    const uint8_t* p = in + 4 * c;
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t ch = 0; ch < c; ++ch, p += 4) {
            const size_t at = (1 + 8 * g) * c + ch;
            for (uint32_t b = 0; b < 4; ++b) {
                acm::Store16(out, at + (2 * b) * c, state[ch].Decode(p[b] & 15u));
                acm::Store16(out, at + (2 * b + 1) * c, state[ch].Decode(p[b] >> 4u));
            }
        }
    }
    return frames;
}

void CImaAdpcmCodec::EncodeBlock(const uint8_t* in, uint8_t* out) {
    const uint32_t c = m_channels;
    const uint32_t groups = (m_samplesPerBlock - 1u) / 8;
    Channel state[2] = {};
    for (uint32_t ch = 0; ch < c; ++ch) {
        state[ch].predictor = acm::Load16(in, ch);
        state[ch].index = m_index[ch];
        Write16(out + 4 * ch, state[ch].predictor);
        out[4 * ch + 2] = static_cast<uint8_t>(m_index[ch]);
        out[4 * ch + 3] = 0;
    }
    uint8_t* p = out + 4 * c;
    for (uint32_t g = 0; g < groups; ++g) {
        for (uint32_t ch = 0; ch < c; ++ch, p += 4) {
            const size_t at = (1 + 8 * g) * c + ch;
            for (uint32_t b = 0; b < 4; ++b) {
                const unsigned lo = state[ch].Encode(acm::Load16(in, at + (2 * b) * c));
                const unsigned hi = state[ch].Encode(acm::Load16(in, at + (2 * b + 1) * c));
                p[b] = static_cast<uint8_t>(lo | (hi << 4));
            }
        }
    }
    for (uint32_t ch = 0; ch < c; ++ch) m_index[ch] = state[ch].index;
}

void CImaAdpcmCodec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    const uint32_t groups = (m_samplesPerBlock - 1u) / 8;
    for (uint32_t b = 0; b < blocks; ++b) {
        if (m_encode) {
            EncodeBlock(source + size_t{b} * SourceBlock(), destination + size_t{b} * m_blockAlign);
        } else {
            DecodeBlock(source + size_t{b} * m_blockAlign, groups,
                        destination + size_t{b} * DestinationBlock());
        }
    }
}

uint32_t CImaAdpcmCodec::ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                                     uint32_t& used) {
    if (m_encode) return PadAndConvert(source, bytes, destination, used);
    used = 0;
    const uint32_t header = 4u * m_channels;
    if (bytes < header || bytes >= m_blockAlign) return 0;
    // A short last block: its header and whole groups; bytes of a broken
    // group cannot be decoded and are dropped with it.
    const uint32_t groups = (bytes - header) / header;
    used = bytes;
    return 2u * m_channels * DecodeBlock(source, groups, destination);
}

}  // namespace qel
