// IMA ADPCM in the 4-bit WAV block layout: per channel a header (first
// sample, step index, a reserved byte), then groups of 4 bytes per channel,
// each holding 8 samples, low nibble first.
#pragma once

#include <array>

#include "platform/acm/AcmCodec.h"

namespace qel {

class CImaAdpcmCodec final : public CAcmCodec {
  public:
    // blockAlign and samplesPerBlock must agree (checked when the stream opens).
    CImaAdpcmCodec(bool encode, uint16_t channels, uint16_t blockAlign, uint16_t samplesPerBlock);

    void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) override;
    uint32_t ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                         uint32_t& used) override;

    // The samples per block that a block of blockAlign bytes holds, or 0 when
    // no whole layout fits.
    static uint32_t SamplesPerBlockFor(uint32_t channels, uint32_t blockAlign);

  private:
    // Decodes a block of `groups` data groups; returns the frames written.
    uint32_t DecodeBlock(const uint8_t* in, uint32_t groups, uint8_t* out) const;
    void EncodeBlock(const uint8_t* in, uint8_t* out);

    bool m_encode;
    uint16_t m_channels;
    uint16_t m_blockAlign;
    uint16_t m_samplesPerBlock;
    // The encoder carries each channel's step index from block to block.
    std::array<int, 2> m_index{};
};

}  // namespace qel
