// Ogg Vorbis: one logical stream per stream of the host; streams after an
// end of stream follow in the same byte stream as a chain.
#pragma once

#include <memory>

#include "pipeline/StreamCodec.h"
#include "vorbis/OggVorbis.h"

namespace qel {

class CEncoderOgg final : public CStreamEncoder {
public:
    ~CEncoderOgg() override { Close(); }
    bool Open(const FormatSelections& formats, PcmFormat& input) override;
    int64_t OutputSize(int64_t pcmBytes) const override { return 2 * std::max<int64_t>(pcmBytes, 8000); }
    int32_t Encode(const int16_t* values, int32_t count, COutputSink& output) override;
    void Finish(const int16_t* values, int32_t count, COutputSink& output) override;
    void Close() override;

private:
    std::unique_ptr<COggVorbis> m_ogg;
    // Logical streams opened so far: each one after the first gets a serial
    // of its own, so that the byte stream is a valid chain.
    int32_t m_streams = 0;
};

}  // namespace qel
