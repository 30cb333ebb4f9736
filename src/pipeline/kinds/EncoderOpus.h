// Ogg Opus: one logical stream per stream of the host; streams after an end
// of stream follow in the same byte stream as a chain.
#pragma once

#include "opus/OggOpusEncoder.h"
#include "pipeline/StreamCodec.h"

namespace qel {

class CEncoderOpus final : public CStreamEncoder {
  public:
    static constexpr int32_t kSerial = 0x51A7;

    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override { return pcmBytes / 2 + 4096; }
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;
    void Close() override { m_opus.Abandon(); }

  private:
    COggOpusEncoder m_opus;
    int32_t m_channels = 0;
    // Logical streams opened so far: each one after the first gets a serial
    // of its own, so that the byte stream is a valid chain.
    int32_t m_streams = 0;
};

}  // namespace qel
