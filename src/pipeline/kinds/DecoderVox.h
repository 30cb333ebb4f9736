// VOX: 4-bit codes, two to a byte, high nibble first.
#pragma once

#include "codecs/Vox.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderVox final : public CStreamDecoder {
public:
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override { return m_format; }
    int64_t Expansion(int64_t n) const override { return 4 * n; }
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;

private:
    void Nibbles(const uint8_t* input, int32_t n, int16_t* pcm);

    PcmFormat m_format;
    CVox m_vox;
};

}  // namespace qel
