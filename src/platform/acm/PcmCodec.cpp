/*
 * Converts linear PCM between sample widths by taking each sample through a signed 16-bit value.
 * Convert copies the data when both widths match; otherwise it picks the loop for the width pair,
 * which reads, rescales and writes sample by sample. No state is kept between calls.
 */
#include "platform/acm/PcmCodec.h"

#include <cstring>

namespace qel {

namespace {

// Samples are little-endian, and the low bytes of 24- and 32-bit ones are dropped without
// rounding. Unsigned 8-bit values are centred first: 0 gives -32768, 128 gives 0 and 255 gives
// 32512.
inline int16_t Read(const uint8_t* p, uint16_t bits) {
    switch (bits) {
        case 8:
            return static_cast<int16_t>((p[0] - 128) * 256);
        case 16:
            return static_cast<int16_t>(p[0] | (p[1] << 8));
        case 24:
            return static_cast<int16_t>(p[1] | (p[2] << 8));
        default:
            return static_cast<int16_t>(p[2] | (p[3] << 8));
    }
}

inline void Write(uint8_t* p, uint16_t bits, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    switch (bits) {
        case 8:
            // Flipping the top bit turns signed into offset form: -1 has the high byte 0xFF and is
            // stored as 127.
            p[0] = static_cast<uint8_t>((u >> 8) ^ 0x80);
            break;
        case 16:
            p[0] = static_cast<uint8_t>(u);
            p[1] = static_cast<uint8_t>(u >> 8);
            break;
        case 24:
            p[0] = 0;
            p[1] = static_cast<uint8_t>(u);
            p[2] = static_cast<uint8_t>(u >> 8);
            break;
        default:
            p[0] = 0;
            p[1] = 0;
            p[2] = static_cast<uint8_t>(u);
            p[3] = static_cast<uint8_t>(u >> 8);
            break;
    }
}

}  // namespace

CPcmCodec::CPcmCodec(uint16_t sourceBits, uint16_t destinationBits, uint16_t channels)
    : CAcmCodec(uint32_t{channels} * sourceBits / 8, uint32_t{channels} * destinationBits / 8),
      m_sourceBits(sourceBits),
      m_destinationBits(destinationBits),
      m_channels(channels) {}

namespace {

template <uint16_t In, uint16_t Out>
void ConvertAll(const uint8_t* source, uint8_t* destination, size_t samples) {
    for (size_t i = 0; i < samples; ++i)
        Write(destination + i * (Out / 8), Out, Read(source + i * (In / 8), In));
}

}  // namespace

void CPcmCodec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    const size_t samples = size_t{blocks} * m_channels;
    if (m_sourceBits == m_destinationBits) {
        std::memcpy(destination, source, samples * (m_sourceBits / 8));
        return;
    }
    // One loop per width pair, so that each compiles to straight code.
    switch (m_sourceBits == 16 ? m_destinationBits : m_sourceBits + 100) {
        // Keys below 100 are destination widths of a 16-bit source; the others are source widths
        // plus 100, so 16 to 8 gives 8 and 8 to 16 gives 108. A source of another width is taken
        // to go to 16 bits without a look at the destination.
        case 8:
            return ConvertAll<16, 8>(source, destination, samples);
        case 24:
            return ConvertAll<16, 24>(source, destination, samples);
        case 32:
            return ConvertAll<16, 32>(source, destination, samples);
        case 108:
            return ConvertAll<8, 16>(source, destination, samples);
        case 124:
            return ConvertAll<24, 16>(source, destination, samples);
        case 132:
            return ConvertAll<32, 16>(source, destination, samples);
        default:
            return;
    }
}

}  // namespace qel
