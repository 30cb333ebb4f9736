// G.722: an octet per pair of 16 kHz samples.
#pragma once

#include "g722/G722.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderG722 final : public CStreamEncoder {
  public:
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override { return pcmBytes / 4 + 1; }
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;

  private:
    CG722 m_g722;
};

}  // namespace qel
