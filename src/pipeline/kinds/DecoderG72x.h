// G.721, G.723 and G.726: codes of 2 to 5 bits packed into bytes.
#pragma once

#include "codecs/G72x.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderG72x final : public CStreamDecoder {
public:
    explicit CDecoderG72x(int32_t codec) : m_codec(codec) {}
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override { return m_format; }
    int64_t Expansion(int64_t n) const override;
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;

private:
    int32_t m_codec;
    int32_t m_width = 0;
    PcmFormat m_format;
    CG72x m_g72x;
};

}  // namespace qel
