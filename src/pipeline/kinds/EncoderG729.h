// G.729 Annex A: 10-byte frames of 80 samples at 8 kHz.
#pragma once

#include "g729/G729.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderG729 final : public CStreamEncoder {
  public:
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override { return pcmBytes / 16 + CG729::kFrameBytes; }
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;

  private:
    CG729 m_g729;
};

}  // namespace qel
