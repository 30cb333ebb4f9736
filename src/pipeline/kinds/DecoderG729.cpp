#include "pipeline/kinds/DecoderG729.h"

namespace qel {

bool CDecoderG729::Open(const FormatSelections& formats) {
    if (!formats.g729.set) return false;
    m_packets = formats.g729.packets;
    return m_g729.OpenDecoder();
}

int32_t CDecoderG729::Frames(const uint8_t* input, int32_t n, bool tail, COutputSink& pcm) {
    if (input == nullptr || n <= 0) return 0;
    const int32_t frames = n / CG729::kFrameBytes;
    const bool sid = tail && n % CG729::kFrameBytes == CG729::kSidBytes;
    const int64_t samples = int64_t{frames + (sid ? 1 : 0)} * CG729::kFrameSamples;
    int16_t* out = samples > 0 ? pcm.ReserveSamples(samples) : nullptr;
    if (out == nullptr) return tail ? n : 0;
    for (int32_t f = 0; f < frames; ++f)
        m_g729.Decode(input + f * CG729::kFrameBytes, CG729::kFrameBytes, out + f * CG729::kFrameSamples);
    if (sid)
        m_g729.Decode(input + frames * CG729::kFrameBytes, CG729::kSidBytes,
                      out + frames * CG729::kFrameSamples);
    pcm.CommitSamples(samples);
    // A tail of another length is not a frame: dropped.
    return tail ? n : frames * CG729::kFrameBytes;
}

int32_t CDecoderG729::Decode(const uint8_t* input, int32_t n, COutputSink& pcm) {
    return Frames(input, n, m_packets, pcm);
}

int32_t CDecoderG729::Finish(const uint8_t* carried, int32_t k, COutputSink& pcm) {
    return Frames(carried, k, true, pcm);
}

}  // namespace qel
