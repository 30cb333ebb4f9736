// MPEG Layer II through twolame.
#pragma once

#include "mpeg/Mp2Encoder.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderMp2 final : public CStreamEncoder {
public:
    ~CEncoderMp2() override { Close(); }
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;
    void Close() override { m_encoder.Close(); }

    const CMp2Encoder& Encoder() const { return m_encoder; }

private:
    CMp2Encoder m_encoder;
};

}  // namespace qel
