// Ogg Opus: the format is the stream's own (each chained stream's), at the
// rate the selection asks for or the original input rate its header names.
// Opus decodes at 8, 12, 16, 24 or 48 kHz; a stream made from another rate
// (44.1 kHz, say) is decoded at 48 kHz and brought back to its own rate here
// with the band-limited converter.
#pragma once

#include "opus/OggOpusDecoder.h"
#include "pipeline/SoxrConvert.h"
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
    // The rate the stream's samples go out at: its original one when that
    // is in the engine's range, else the rate it was decoded at.
    int32_t OutputRate() const;
    int32_t Run(const uint8_t* input, int32_t n, COutputSink& pcm, bool end);
    // Passes the decoded block through the converter into `pcm`; with `end`
    // the converter gives what it holds.
    void Resample(const uint8_t* decoded, int32_t bytes, COutputSink& pcm, bool end);

    COggOpusDecoder m_opus;
    bool m_followHeader = true;
    CSoxrConvert m_resample;
    int32_t m_resampleFrom = 0, m_resampleTo = 0, m_resampleChannels = 0;
    CHeapBlock m_decoded;
};

}  // namespace qel
