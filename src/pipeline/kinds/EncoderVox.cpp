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

int32_t CEncoderVox::Encode(const int16_t* values, int32_t count, CHeapBlock& output, int32_t& bytes) {
    // Two values to a byte; an odd last one waits for its partner.
    int32_t u = count - count % 2;
    if (static_cast<int64_t>(output.size()) < u / 2 && !output.Grow(u / 2))
        u = std::min<int32_t>(u, static_cast<int32_t>(2 * std::min<size_t>(output.size(), INT32_MAX / 2)));
    uint8_t* out = output.data();
    for (int32_t i = 0; i < u; i += 2) {
        const int hi = m_vox.Encode(values[i]);
        const int lo = m_vox.Encode(values[i + 1]);
        *out++ = static_cast<uint8_t>((hi << 4) | lo);
    }
    bytes = u / 2;
    return u;
}

int32_t CEncoderVox::Finish(const int16_t* values, int32_t count, CHeapBlock& output) {
    // At most one value waits, and its partner is silence.
    if (count <= 0 || (output.empty() && !output.Grow(1))) return 0;
    const int hi = m_vox.Encode(values[0]);
    const int lo = m_vox.Encode(0);
    output.data()[0] = static_cast<uint8_t>((hi << 4) | lo);
    return 1;
}

}  // namespace qel
