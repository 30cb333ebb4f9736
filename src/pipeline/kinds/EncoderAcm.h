// Every WAV format, PCM included, through the compression manager.
#pragma once

#include "codecs/AcmDriver.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderAcm final : public CStreamEncoder {
public:
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override;
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;
    void Close() override { m_acm.Close(); }

private:
    CAcmDriver m_acm;
};

}  // namespace qel
