// G.722: an octet per pair of 16 kHz samples.
#pragma once

#include "g722/G722.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderG722 final : public CStreamDecoder {
  public:
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override { return {CG722::kRate, 1}; }
    int64_t Expansion(int64_t n) const override { return 4 * n; }
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;

  private:
    CG722 m_g722;
};

}  // namespace qel
