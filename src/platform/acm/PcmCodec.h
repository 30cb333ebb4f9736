// Linear PCM of 8, 16, 24 or 32 bits to or from 16-bit PCM. Wider samples
// keep their top 16 bits; 8-bit samples are unsigned.
#pragma once

#include "platform/acm/AcmCodec.h"

namespace qel {

class CPcmCodec final : public CAcmCodec {
  public:
    CPcmCodec(uint16_t sourceBits, uint16_t destinationBits, uint16_t channels);

    void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) override;
    // A partial frame cannot be converted; it is left.
    uint32_t ConvertLast(const uint8_t*, uint32_t, uint8_t*, uint32_t& used) override {
        used = 0;
        return 0;
    }

    static bool IsSupportedWidth(uint16_t bits) {
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

  private:
    uint16_t m_sourceBits;
    uint16_t m_destinationBits;
    uint16_t m_channels;
};

}  // namespace qel
