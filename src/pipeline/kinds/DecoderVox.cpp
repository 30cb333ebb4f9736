#include "pipeline/kinds/DecoderVox.h"

#include "pipeline/CodecId.h"

namespace qel {

bool CDecoderVox::Open(const FormatSelections& formats) {
    if (!formats.vox.set || !IsUsablePcmFormat(formats.vox.rate, 1) || !IsVoxVariant(formats.vox.variant))
        return false;
    m_format = {formats.vox.rate, 1};
    m_vox.SetDialect(static_cast<CVox::Dialect>(formats.vox.variant));
    m_vox.Reset();
    return true;
}

void CDecoderVox::Nibbles(const uint8_t* input, int32_t n, int16_t* pcm) { m_vox.DecodeBytes(input, n, pcm); }

int32_t CDecoderVox::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    int16_t* out = n > 0 ? pcm.ReserveSamples(2 * int64_t{n}) : nullptr;
    if (out == nullptr) return 0;
    Nibbles(input, n, out);
    pcm.CommitSamples(2 * int64_t{n});
    return n;
}

int32_t CDecoderVox::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    return carried == nullptr ? 0 : Decode(carried, k, pcm);
}

}  // namespace qel
