// Every WAV format, PCM included, through the compression manager.
#pragma once

#include "codecs/AcmDriver.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CDecoderAcm final : public CStreamDecoder {
public:
    bool Open(const FormatSelections& formats) override;
    PcmFormat Format() const override { return m_format; }
    int64_t Expansion(int64_t n) const override;
    int32_t Decode(const uint8_t* input, int32_t n, COutputSink& pcm) override;
    int32_t Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) override;
    int32_t PcmView(const uint8_t* input, int32_t n) const override;
    void Close() override { m_acm.Close(); }

private:
    CAcmDriver m_acm;
    PcmFormat m_format;
    int32_t m_pcmFrame = 0;  // bytes of a frame of 16-bit PCM as it is; 0 for other formats
};

}  // namespace qel
