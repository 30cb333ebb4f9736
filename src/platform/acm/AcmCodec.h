// One driver's conversion inside a stream: whole blocks of the source format
// to whole blocks of the destination format. The stream decides how many
// blocks fit; the codec keeps whatever state its format carries between them.
#pragma once

#include <cstdint>

#include "platform/heap.h"

namespace qel {

class CAcmCodec {
  public:
    CAcmCodec(uint32_t sourceBlock, uint32_t destinationBlock)
        : m_sourceBlock(sourceBlock), m_destinationBlock(destinationBlock) {}
    virtual ~CAcmCodec() = default;
    CAcmCodec(const CAcmCodec&) = delete;
    CAcmCodec& operator=(const CAcmCodec&) = delete;

    uint32_t SourceBlock() const { return m_sourceBlock; }
    uint32_t DestinationBlock() const { return m_destinationBlock; }

    // Converts `blocks` whole source blocks into as many destination blocks.
    virtual void Convert(const uint8_t* source, uint8_t* destination, uint32_t blocks) = 0;

    // The partial block at the end of a stream (bytes < SourceBlock()); the
    // destination holds DestinationBlock() bytes. Returns the destination
    // bytes written and sets `used` to the source bytes taken. Encoders pad
    // the block with silence; decoders decode what the format lets a short
    // last block hold, or take nothing.
    virtual uint32_t ConvertLast(const uint8_t* source, uint32_t bytes, uint8_t* destination,
                                 uint32_t& used) = 0;

  protected:
    // For encoders: the partial block padded with zero samples, converted
    // as a whole block.
    uint32_t PadAndConvert(const uint8_t* source, uint32_t bytes, uint8_t* destination, uint32_t& used);

  private:
    uint32_t m_sourceBlock;
    uint32_t m_destinationBlock;
    CHeapBlock m_pad;
};

}  // namespace qel
