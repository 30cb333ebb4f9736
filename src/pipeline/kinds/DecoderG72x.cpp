#include "pipeline/kinds/DecoderG72x.h"

#include "pipeline/CodecId.h"
#include "pipeline/kinds/G72xPacking.h"

namespace qel {

bool CDecoderG72x::Open(const FormatSelections& formats) {
    const g72x::Selected s = g72x::Select(m_codec, formats);
    // A width without a decoder would take the bytes and give nothing.
    if (s.width == 0 || !IsUsablePcmFormat(s.rate, 1)) return false;
    m_width = s.width;
    m_format = {s.rate, 1};
    m_g72x.Reset();
    return true;
}

int64_t CDecoderG72x::Expansion(int64_t n) const {
    return m_codec == kCodecG721 ? 4 * n : (n / m_width) * 16;
}

int32_t CDecoderG72x::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    const int32_t w = m_width;
    // Whole groups of 128 codes (16 w bytes); the rest waits.
    const int32_t len = n - n % (16 * w);
    const int32_t codes = len / w * 8;
    int16_t* out = codes == 0 ? nullptr : pcm.ReserveSamples(codes);
    if (out == nullptr) return 0;
    pcm.CommitSamples(g72x::UnpackCodes(w, m_g72x, input, codes, out));
    return len;
}

int32_t CDecoderG72x::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    if (carried == nullptr || k < 1) return 0;
    // Every whole code in the carried bytes; the bits after the last one are
    // the encoder's padding.
    const int32_t codes = static_cast<int32_t>(int64_t{k} * 8 / m_width);
    int16_t* out = pcm.ReserveSamples(codes);
    if (out == nullptr) return 0;
    pcm.CommitSamples(g72x::UnpackCodes(m_width, m_g72x, carried, codes, out));
    return k;
}

}  // namespace qel
