// Ogg Opus: the format is the stream's own (each chained stream's), at the
// rate the selection asks for or the one its header names.
#pragma once

#include "opus/OggOpusDecoder.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderOpus final : public CStreamDecoder {
  public:
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override;
    PcmFormat Assumed() const override { return {48000, 2}; }
    // A packet of a few bytes may stand for 120 ms.
    int64_t Expansion(int64_t n) const override { return 64 * n + 23040; }
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;
    bool CallAgain() const override { return m_opus.StoppedAtChange(); }
    const char* Fault() const override;

  private:
    COggOpusDecoder m_opus;
};

}  // namespace qel
