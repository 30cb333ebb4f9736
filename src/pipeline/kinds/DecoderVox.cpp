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

void CDecoderVox::Nibbles(const uint8_t* input, int32_t n, int16_t* pcm) {
    for (int32_t i = 0; i < n; ++i) {
        pcm[2 * i] = m_vox.Decode(input[i] >> 4);
        pcm[2 * i + 1] = m_vox.Decode(input[i] & 0xF);
    }
}

int32_t CDecoderVox::Decode(const uint8_t* input, int32_t n, CHeapBlock& pcm, int32_t& bytes) {
    if (!pcm.Grow(4 * int64_t{n})) return 0;
    Nibbles(input, n, pcm.samples());
    bytes = 4 * n;
    return n;
}

int32_t CDecoderVox::Finish(const uint8_t* carried, int32_t k, CHeapBlock& pcm, int32_t& bytes) {
    if (carried == nullptr || k < 1 || !pcm.Grow(4 * int64_t{k})) return 0;
    Nibbles(carried, k, pcm.samples());
    bytes = 4 * k;
    return k;
}

}  // namespace qel
