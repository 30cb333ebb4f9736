// VOX: 4-bit codes of 12-bit samples, two to a byte, high nibble first.
#pragma once

#include "codecs/Vox.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderVox final : public CStreamEncoder {
public:
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override { return pcmBytes / 4; }
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;

private:
    CVox m_vox;
};

}  // namespace qel
