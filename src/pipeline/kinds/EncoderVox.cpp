#include "pipeline/kinds/EncoderVox.h"

#include <algorithm>

#include "pipeline/CodecId.h"

namespace qel {

bool CEncoderVox::Open(const FormatSelections& formats, PcmFormat& input) {
    if (!formats.vox.set || !IsUsablePcmFormat(formats.vox.rate, 1) || !IsVoxVariant(formats.vox.variant))
        return false;
    input = {formats.vox.rate, 1};
    m_vox.SetDialect(static_cast<CVox::Dialect>(formats.vox.variant));
    m_vox.Reset();
    return true;
}

int32_t CEncoderVox::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    // Two values to a byte; an odd last one waits for its partner.
    const int32_t u = count - count % 2;
    uint8_t* out = output.Reserve(u / 2);
    if (out == nullptr) return 0;
    for (int32_t i = 0; i < u; i += 2) {
        const int hi = m_vox.Encode(values[i]);
        const int lo = m_vox.Encode(values[i + 1]);
        *out++ = static_cast<uint8_t>((hi << 4) | lo);
    }
    output.Commit(u / 2);
    return u;
}

void CEncoderVox::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    // At most one value waits, and its partner is silence.
    uint8_t* out = count > 0 ? output.Reserve(1) : nullptr;
    if (out == nullptr) return;
    const int hi = m_vox.Encode(values[0]);
    const int lo = m_vox.Encode(0);
    out[0] = static_cast<uint8_t>((hi << 4) | lo);
    output.Commit(1);
}

}  // namespace qel
