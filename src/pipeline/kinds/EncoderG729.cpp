#include "pipeline/kinds/EncoderG729.h"

#include <algorithm>

namespace qel {

bool CEncoderG729::Open(const FormatSelections& formats, PcmFormat& input) {
    if (!formats.g729.set) return false;
    input = {CG729::kRate, 1};
    return m_g729.OpenEncoder();
}

int32_t CEncoderG729::Encode(const int16_t* values, int32_t count, COutputSink& output) {
    // Whole frames; the rest waits for the next block.
    const int32_t frames = count / CG729::kFrameSamples;
    if (frames == 0) return 0;
    uint8_t* out = output.Reserve(int64_t{frames} * CG729::kFrameBytes);
    if (out == nullptr) return 0;
    for (int32_t f = 0; f < frames; ++f)
        m_g729.Encode(values + f * CG729::kFrameSamples, out + f * CG729::kFrameBytes);
    output.Commit(int64_t{frames} * CG729::kFrameBytes);
    return frames * CG729::kFrameSamples;
}

void CEncoderG729::Finish(const int16_t* values, int32_t count, COutputSink& output) {
    const int32_t used = Encode(values, count, output);
    if (used >= count) return;
    // The last frame is filled up with silence.
    int16_t frame[CG729::kFrameSamples] = {};
    std::copy(values + used, values + count, frame);
    if (uint8_t* out = output.Reserve(CG729::kFrameBytes)) {
        m_g729.Encode(frame, out);
        output.Commit(CG729::kFrameBytes);
    }
}

}  // namespace qel
