// FLAC: native FLAC streams; the format is the stream's own.
#pragma once

#include "flac/FlacDecoder.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderFlac final : public CStreamDecoder {
  public:
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override;
    PcmFormat Assumed() const override { return {44100, 2}; }
    int64_t Expansion(int64_t n) const override { return 8 * n + 65536; }
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;
    const char* Fault() const override;

  private:
    CFlacDecoder m_flac;
};

}  // namespace qel
