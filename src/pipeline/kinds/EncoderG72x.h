// G.721, G.723 and G.726: codes of 2 to 5 bits packed into bytes.
#pragma once

#include "codecs/G72x.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderG72x final : public CStreamEncoder {
public:
    explicit CEncoderG72x(int32_t codec) : m_codec(codec) {}
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override;
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;

private:
    int32_t m_codec;
    int32_t m_width = 0;
    CG72x m_g72x;
};

}  // namespace qel
