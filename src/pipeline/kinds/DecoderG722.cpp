#include "pipeline/kinds/DecoderG722.h"

namespace qel {

bool CDecoderG722::Open(const FormatSelections& formats) {
    return formats.g722.set && m_g722.OpenDecoder(formats.g722.bitrate);
}

int32_t CDecoderG722::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    int16_t* out = n > 0 ? pcm.ReserveSamples(2 * int64_t{n}) : nullptr;
    if (out == nullptr) return 0;
    m_g722.Decode(input, n, out);
    pcm.CommitSamples(2 * int64_t{n});
    return n;
}

int32_t CDecoderG722::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    return carried == nullptr ? 0 : Decode(carried, k, pcm);
}

}  // namespace qel
