// A-law or u-law to or from 16-bit PCM, one byte per sample, through tables
// built by the compiler.
#pragma once

#include <array>

#include "platform/acm/AcmCodec.h"

namespace qel {

class CG711Codec final : public CAcmCodec {
  public:
    enum class Law { kAlaw, kUlaw };
    CG711Codec(Law law, bool encode, uint16_t channels);

    void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) override;
    uint32_t ConvertLast(const uint8_t*, uint32_t, uint8_t*, uint32_t& used) override {
        used = 0;  // a partial frame is left
        return 0;
    }

  private:
    bool m_encode;
    uint16_t m_channels;
    // Both laws depend only on the top 14 bits of a sample.
    const std::array<uint8_t, 16384>* m_encodeTable;
    const std::array<int16_t, 256>* m_decodeTable;
};

}  // namespace qel
