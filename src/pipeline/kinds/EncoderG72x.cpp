#include "pipeline/kinds/EncoderG72x.h"

#include <cstring>

#include "pipeline/CodecId.h"
#include "pipeline/kinds/G72xPacking.h"

namespace qel {

namespace g72x {
Selected Select(int32_t codec, const FormatSelections& formats) {
    switch (codec) {
        case kCodecG721:
            return formats.g721.set ? Selected{formats.g721.rate, 4} : Selected{};
        case kCodecG723: {
            const G72xSelection& s = formats.g723;
            return s.set && (s.width == 3 || s.width == 5) ? Selected{s.rate, s.width} : Selected{};
        }
        case kCodecG726: {
            const G72xSelection& s = formats.g726;
            return s.set && s.width >= 2 && s.width <= 5 ? Selected{s.rate, s.width} : Selected{};
        }
        default:
            return {};
    }
}
}  // namespace g72x

bool CEncoderG72x::Open(const FormatSelections& formats, PcmFormat& input) {
    const g72x::Selected s = g72x::Select(m_codec, formats);
    // A width without a coder would give codes nobody can read.
    if (s.width == 0 || !IsUsablePcmFormat(s.rate, 1)) return false;
    m_width = s.width;
    input = {s.rate, 1};
    m_g72x.Reset();
    return true;
}

int64_t CEncoderG72x::OutputSize(int64_t pcmBytes) const {
    return m_codec == kCodecG721 ? pcmBytes / 4 : (pcmBytes / 16) * m_width;
}

int32_t CEncoderG72x::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t w = m_width;
    // Only whole bytes are written: 3 and 5 bits in groups of eight times the
    // width, 2 and 4 bits in whole bytes. The rest waits for the next block
    // (or the end of the stream) instead of being lost.
    const int32_t group = (w == 3 || w == 5) ? 8 * w : 8 / w;
    const int32_t u = count - count % group;
    uint8_t* at = output.Reserve(int64_t{u} * w / 8);
    if (at == nullptr) return 0;
    output.Commit(g72x::PackCodes(w, m_g72x, values, u, at));
    return u;
}

void CEncoderG72x::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    if (count <= 0) return;
    const int32_t w = m_width;
    // The last byte is filled with the codes of zero samples as far as whole
    // codes fit (a reader decodes every whole code); bits left over are 0.
    const int64_t bytes = (int64_t{count} * w + 7) / 8;
    const int64_t total = count + (bytes * 8 - int64_t{count} * w) / w;
    CHeapBlock padded;
    uint8_t* at = output.Reserve(bytes);
    if (at == nullptr || !padded.Allocate(2 * total, true)) return;
    std::memcpy(padded.data(), values, 2 * static_cast<size_t>(count));
    output.Commit(g72x::PackCodes(w, m_g72x, padded.samples(), static_cast<int32_t>(total), at));
}

}  // namespace qel
