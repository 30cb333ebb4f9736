#include "platform/acm/PcmCodec.h"

#include <cstring>

namespace qel {

namespace {

int16_t Read(const uint8_t* p, uint16_t bits) {
    switch (bits) {
        case 8: return static_cast<int16_t>((p[0] - 128) * 256);
        case 16: return static_cast<int16_t>(p[0] | (p[1] << 8));
        case 24: return static_cast<int16_t>(p[1] | (p[2] << 8));
        default: return static_cast<int16_t>(p[2] | (p[3] << 8));
    }
}

void Write(uint8_t* p, uint16_t bits, int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    switch (bits) {
        case 8: p[0] = static_cast<uint8_t>((u >> 8) ^ 0x80); break;
        case 16: p[0] = static_cast<uint8_t>(u); p[1] = static_cast<uint8_t>(u >> 8); break;
        case 24: p[0] = 0; p[1] = static_cast<uint8_t>(u); p[2] = static_cast<uint8_t>(u >> 8); break;
        default: p[0] = 0; p[1] = 0; p[2] = static_cast<uint8_t>(u); p[3] = static_cast<uint8_t>(u >> 8); break;
    }
}

}  // namespace

CPcmCodec::CPcmCodec(uint16_t sourceBits, uint16_t destinationBits, uint16_t channels)
    : CAcmCodec(uint32_t{channels} * sourceBits / 8, uint32_t{channels} * destinationBits / 8),
      m_sourceBits(sourceBits),
      m_destinationBits(destinationBits),
      m_channels(channels) {}

void CPcmCodec::Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) {
    const size_t samples = size_t{blocks} * m_channels;
    if (m_sourceBits == m_destinationBits) {
        std::memcpy(destination, source, samples * (m_sourceBits / 8));
        return;
    }
    const size_t in = m_sourceBits / 8, out = m_destinationBits / 8;
    for (size_t i = 0; i < samples; ++i) Write(destination + i * out, m_destinationBits, Read(source + i * in, m_sourceBits));
}

}  // namespace qel
