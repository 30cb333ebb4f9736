// Ogg Vorbis: one logical stream per stream of the host.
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
    int32_t Encode(const int16_t* values, int32_t count, CHeapBlock& output, int32_t& bytes) override;
    int32_t Finish(const int16_t* values, int32_t count, CHeapBlock& output) override;
    void Close() override;

private:
    std::unique_ptr<COggVorbis> m_ogg;
};

}  // namespace qel
